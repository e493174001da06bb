#include "app/Log.h"

#include "support/LogFixture.h"

#include <QRegularExpression>
#include <thread>
#include <vector>

using LogTest = LogFixture;

TEST_F(LogTest, FirstLineNamesTheFileAndLinesHaveTheirPrefixes)
{
    logInfo(u"info %d", 1);
    logError(u"error %s", QStringLiteral("x"));
    const QByteArray bytes = logBytes();
    ASSERT_TRUE(bytes.startsWith(" "));
    const QList<QByteArray> all = bytes.split('\n');
    EXPECT_TRUE(all[0].contains("RudeZudiz      Logfile '" + logPath().toLatin1() + "' created OK\r"));
    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression info(QStringLiteral(R"(^ \d\d:\d\d:\d\d\.\d\d\d RudeZudiz      info 1$)"));
    const QRegularExpression error(QStringLiteral(R"(^ \d\d:\d\d:\d\d\.\d\d\d RudeZudiz Error  error x$)"));
    EXPECT_TRUE(info.match(QString::fromLatin1(lines[0])).hasMatch()) << lines[0].constData();
    EXPECT_TRUE(error.match(QString::fromLatin1(lines[1])).hasMatch()) << lines[1].constData();
    // The text starts in the 30th character of an information line and the 32nd of an error line.
    EXPECT_EQ(lines[0].indexOf("info"), 29);
    EXPECT_EQ(lines[1].indexOf("error"), 31);
}

TEST_F(LogTest, SingleByteFormAndCrLfLineEnds)
{
    logInfo(u"%s", QStringLiteral("Šé\nnext"));
    logRaw("raw %d\n", 7);
    const QByteArray bytes = logBytes();
    EXPECT_TRUE(bytes.contains("?\xE9\r\nnext\r\n"));
    EXPECT_TRUE(bytes.endsWith("raw 7\r\n"));
    EXPECT_FALSE(bytes.contains("\n\n"));
}

TEST_F(LogTest, AMessageIsDataNotAFormat)
{
    logError(u"%s", QStringLiteral("100%d %s"));
    EXPECT_TRUE(logLines().constLast().endsWith("100%d %s"));
}

TEST_F(LogTest, StackTextIsFilteredByLevel)
{
    const char text4[] = "level four\n";
    const char text5[] = "level five\n";
    logStack(4, text4, sizeof text4 - 1);
    logStack(5, text5, sizeof text5 - 1);
    logInfo(u"flush");
    const QByteArray bytes = logBytes();
    EXPECT_TRUE(bytes.contains("level four\r\n"));
    EXPECT_FALSE(bytes.contains("level five"));
}

TEST_F(LogTest, PauseDropsLinesAndResumeAppendsAfterTheLastLine)
{
    logInfo(u"before");
    logPause();
    std::thread([] { logInfo(u"dropped from a thread"); }).join();
    logError(u"dropped");
    // The reader moves the position while paused.
    std::rewind(logStream());
    char buffer[16] = {};
    EXPECT_GT(std::fread(buffer, 1, sizeof buffer, logStream()), 0U);
    logResume();
    logInfo(u"after");
    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("before"));
    EXPECT_TRUE(lines[1].endsWith("after"));
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                logInfo(u"thread %d line %d end", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 800);
    const QRegularExpression whole(
        QStringLiteral(R"(^ \d\d:\d\d:\d\d\.\d\d\d RudeZudiz      thread \d line \d+ end$)"));
    for (const auto& line : lines)
        ASSERT_TRUE(whole.match(QString::fromLatin1(line)).hasMatch()) << line.constData();
}

TEST(LogLifetime, ReopeningEmptiesTheFileAndCloseRemovesIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pjsip.log"));
    logOpenAt(path);
    logInfo(u"first run");
    logOpenAt(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("first run"));
    file.close();
    logClose();
    EXPECT_FALSE(QFile::exists(path));
    logInfo(u"no log: nothing happens");
}

TEST(LogLifetime, ALogThatCannotBeCreatedLeavesTheProgramRunning)
{
    logOpenAt(QStringLiteral("/nonexistent-folder/pjsip.log"));
    EXPECT_EQ(logStream(), nullptr);
    logInfo(u"goes nowhere");
    logError(u"goes nowhere");
    logClose();
}
