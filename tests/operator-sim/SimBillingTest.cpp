// Billing of the simulator's account service: calls cost whole tariff steps.

#include "SimData.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Two tables of facts are checked here: the rounding alone, then the bill built on it. A positive
// duration costs the whole first interval, and whatever exceeds it is rounded up to whole next
// intervals.
TEST(SimBillingTest, CallsAreBilledInWholeSteps)
{
    struct Case
    {
        double seconds;
        int firstInterval;
        int nextInterval;
        double billed;
    };
    // 10.2 s at 10/5 is 10 plus one started step of 5, so 15; 100 s at 30/30 is 30 plus three
    // steps for the remaining 70, so 120. Zero and negative durations cost nothing.
    const Case cases[] = {
        {0, 10, 5, 0},      {0.4, 10, 5, 10},  {10, 10, 5, 10}, {10.2, 10, 5, 15},
        {61, 60, 1, 61},    {59.5, 60, 1, 60}, {3, 1, 1, 3},    {3.5, 0, 0, 3.5}, // no step: exact
        {100, 30, 30, 120}, {-1, 10, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SimData::billedSeconds(c.seconds, c.firstInterval, c.nextInterval), c.billed)
            << c.seconds << " s with steps " << c.firstInterval << "/" << c.nextInterval;
}

TEST(SimBillingTest, BillLowersTheCallersCreditByTheDialledNumbersPrice)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("data.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"accounts": [{"pin": "1234567890", "sipUser": "420910000001", "passwordPiece": "x",
                    "domain": "127.0.0.1", "realm": "r", "credit": 10, "language": "cz", "contacts": []}],
                   "numbers": [{"prefix": "420", "pricePerMinute": 1.2, "firstInterval": 60, "nextInterval": 1},
                               {"number": "5000", "pricePerMinute": 6, "firstInterval": 10, "nextInterval": 5},
                               {"number": "5002", "refusal": "ErrorSpatneCislo"}]})");
    // Closing flushes the buffered JSON to disk, since load() reads the file again by its name.
    file.close();
    QString error;
    std::optional<SimData> data = SimData::load(file.fileName(), error);
    ASSERT_TRUE(data) << error.toStdString();

    // Durations are passed in milliseconds: 12.3 s becomes 10 + 5 = 15 s, which at 6 a minute
    // costs 1.5 and leaves 10 - 1.5 = 8.5.
    const std::optional<SimBill> echo =
        data->bill(QStringLiteral("420910000001"), QStringLiteral("5000"), 12300);
    ASSERT_TRUE(echo);
    EXPECT_DOUBLE_EQ(echo->billedSeconds, 15);
    EXPECT_DOUBLE_EQ(echo->cost, 1.5);
    EXPECT_DOUBLE_EQ(echo->credit, 8.5);
    // The longest prefix answers; the credit keeps falling from where it is.
    const std::optional<SimBill> national =
        data->bill(QStringLiteral("420910000001"), QStringLiteral("420777123456"), 30000);
    ASSERT_TRUE(national);
    // 30 s falls inside the 60 s first interval, so a full minute is charged: 8.5 - 1.2 = 7.3.
    EXPECT_DOUBLE_EQ(national->cost, 1.2);
    EXPECT_DOUBLE_EQ(national->credit, 7.3);
    EXPECT_DOUBLE_EQ(data->accounts().first().credit, 7.3);

    // Nothing is billed for a refused or unknown number, an unknown caller or a bad duration.
    EXPECT_FALSE(data->bill(QStringLiteral("420910000001"), QStringLiteral("5002"), 1000));
    // 999 equals no listed number and does not begin with 420.
    EXPECT_FALSE(data->bill(QStringLiteral("420910000001"), QStringLiteral("999"), 1000));
    EXPECT_FALSE(data->bill(QStringLiteral("420910000009"), QStringLiteral("5000"), 1000));
    EXPECT_FALSE(data->bill(QStringLiteral("420910000001"), QStringLiteral("5000"), -1));
    // The four refused bills must have left the stored credit as it was.
    EXPECT_DOUBLE_EQ(data->accounts().first().credit, 7.3);
}
