/*
 * Checks that a failing credit query is logged once for each outage and not on every try. The
 * fixture's query logs a request line, then returns a credit or throws; refresh() turns the
 * exception into an empty result. The outage object remembers its state between calls, so the
 * expected line counts depend on the order of the calls.
 */
#include "account/CreditRefreshOutage.h"

#include "app/Exception.h"
#include "support/LogFixture.h"

#include <thread>

class CreditRefreshOutageTest : public LogFixture
{
protected:
    // A query against a service that is up (credit given) or down (nothing).
    std::function<double()> service(const std::optional<double>& credit)
    {
        // The credit is captured by copy, since the function outlives the parameter.
        return [credit] {
            logInfo(u"GET ...?action=auth");
            if (!credit)
                throw Exception(u"[HttpInet::sendRequest] Request failed, error = %d", 7);
            return *credit;
        };
    }
};

TEST_F(CreditRefreshOutageTest, AnOutageIsLoggedOnceAndTheReturnOnce)
{
    CreditRefreshOutage outage;
    EXPECT_EQ(outage.refresh(service(12.5)), 12.5);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(outage.refresh(service(std::nullopt)), std::nullopt);
    EXPECT_TRUE(outage.isDown());
    EXPECT_EQ(countLines("Request failed"), 1);
    // One line comes from the 12.5 query and one from the first failure; the other five are
    // silenced.
    EXPECT_EQ(countLines("action=auth"), 2) << "the repeated requests of the outage stay out";

    EXPECT_EQ(outage.refresh(service(11.0)), 11.0);
    EXPECT_FALSE(outage.isDown());
    EXPECT_EQ(countLines("answers again"), 1);
    EXPECT_EQ(outage.refresh(service(10.0)), 10.0);
    // The third line is from the 10.0 query. The 11.0 query began while the outage still lasted,
    // so its request line is missing.
    EXPECT_EQ(countLines("action=auth"), 3) << "after the return requests are logged again";

    // A second outage is a new one.
    EXPECT_EQ(outage.refresh(service(std::nullopt)), std::nullopt);
    EXPECT_EQ(outage.refresh(service(std::nullopt)), std::nullopt);
    EXPECT_EQ(countLines("Request failed"), 2);
}

TEST_F(CreditRefreshOutageTest, OnlyTheRefreshingThreadIsSilenced)
{
    CreditRefreshOutage outage;
    outage.refresh(service(std::nullopt));
    outage.refresh([] {
        std::thread other([] { logInfo(u"another thread goes on"); });
        other.join();
        throw Exception(QStringLiteral("still down"));
        // Never reached, but it gives the lambda the double result that the query type needs.
        return 0.0;
    });
    EXPECT_TRUE(hasLine("another thread goes on"));
    EXPECT_FALSE(hasLine("still down"));
    logInfo(u"after the refresh");
    EXPECT_TRUE(hasLine("after the refresh"));
}
