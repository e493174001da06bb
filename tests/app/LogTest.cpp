/*
 * Exercises the log through what ends up in its file: line prefixes and stamps, encoding and line
 * ends, filtering of stack text, pausing, and writing from several threads. The LogTest cases find
 * a log already open and read it back through the fixture's helpers. The LogLifetime and LogFile
 * cases open and close the log themselves, because they check where the file is created, with what
 * permissions, and when it is emptied, refused or removed. A null logStream() is the sign that no
 * log is open, and the writers must tolerate that state.
 */
#include "app/Log.h"

#include "support/EnvironmentOverride.h"
#include "support/LogFixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTime>
#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using LogTest = LogFixture;

TEST_F(LogTest, FirstLineNamesTheFileAndLinesHaveTheirPrefixes)
{
    logInfo(u"info %d", 1);
    logError(u"error %s", QStringLiteral("x"));
    const QByteArray bytes = logBytes();
    ASSERT_TRUE(bytes.startsWith(" "));
    const QList<QByteArray> all = bytes.split('\n');
    // Splitting at "\n" leaves the "\r" of the line end on the piece. The creation line is not
    // among those logLines() returns, so the two messages below are at index 0 and 1.
    EXPECT_TRUE(all[0].contains("RudeZudiz      Logfile '" + logPath().toUtf8() + "' created OK\r"));
    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    // One space, 12 characters of stamp, one space, the 9-letter tag and 6 spaces put the text at
    // index 29; with " Error" and 2 spaces after the tag it is 1 + 12 + 1 + 9 + 6 + 2 = 31.
    const QRegularExpression info(QStringLiteral(R"(^ \d\d:\d\d:\d\d\.\d\d\d RudeZudiz      info 1$)"));
    const QRegularExpression error(QStringLiteral(R"(^ \d\d:\d\d:\d\d\.\d\d\d RudeZudiz Error  error x$)"));
    EXPECT_TRUE(info.match(QString::fromLatin1(lines[0])).hasMatch()) << lines[0].constData();
    EXPECT_TRUE(error.match(QString::fromLatin1(lines[1])).hasMatch()) << lines[1].constData();
    // The text starts in the 30th character of an information line and the 32nd of an error line.
    EXPECT_EQ(lines[0].indexOf("info"), 29);
    EXPECT_EQ(lines[1].indexOf("error"), 31);
}

// The stamp is the local time of day: in a zone 5:45 ahead of UTC a stamp in UTC, or one that
// drops the zone's minutes, falls outside the times read around the line.
TEST_F(LogTest, LinesAreStampedWithTheLocalTimeOfDay)
{
    QTime before;
    QTime after;
    {
        // POSIX zone strings count westward, so -5:45 means 5 hours 45 minutes ahead of UTC. The
        // inner scope restores TZ before the second tzset() call reads it again.
        const EnvironmentOverride zone("TZ", "<+0545>-5:45");
        tzset();
        before = QTime::currentTime();
        logInfo(u"now");
        after = QTime::currentTime();
    }
    tzset(); // the next tests keep the machine's zone
    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    // Skips the leading space and takes the 12 characters of HH:mm:ss.zzz.
    const QTime stamp =
        QTime::fromString(QString::fromLatin1(lines[0].mid(1, 12)), QStringLiteral("HH:mm:ss.zzz"));
    ASSERT_TRUE(stamp.isValid()) << lines[0].constData();
    if (after < before) // midnight passed between the two readings
        return;
    EXPECT_GE(stamp, before.addMSecs(-1)) << lines[0].constData();
    EXPECT_LE(stamp, after) << lines[0].constData();
}

TEST_F(LogTest, Utf8TextAndCrLfLineEnds)
{
    // The line feed inside the argument must be written as CR LF too, just like the one that ends
    // the line.
    logInfo(u"%s", QStringLiteral("Šé\nnext"));
    // logRaw adds neither stamp nor line end, so the format brings its own "\n".
    logRaw("raw %d\n", 7);
    const QByteArray bytes = logBytes();
    EXPECT_TRUE(bytes.contains("\xC5\xA0\xC3\xA9\r\nnext\r\n"));
    EXPECT_TRUE(bytes.endsWith("raw 7\r\n"));
    EXPECT_FALSE(bytes.contains("\n\n"));
}

// Names with accents reach the file whole, as UTF-8, whichever writer carries them; the stack's
// bytes that are not UTF-8 become U+FFFD, so that the file stays readable as one UTF-8 text.
TEST_F(LogTest, EveryWriterWritesNamesAsUtf8)
{
    const QString office = QStringLiteral("Kancelář");
    const QString name = QStringLiteral("Žofie Nováková");
    logInfo(u"contact %s ~ %s", office, name);
    logError(u"caller %s", name);
    logRaw("device %S\n", office.toUtf8());
    const QByteArray stackText = "From: \"" + name.toUtf8() + "\" <sip:1@x>\n";
    logStack(4, stackText.constData(), static_cast<int>(stackText.size()));
    // These two bytes are "á" and "ř" in Windows-1250. In UTF-8, E1 needs a continuation byte that
    // F8 is not, and F8 cannot start a character, so each becomes its own U+FFFD.
    const char malformed[] = "From: \"Kancel\xE1\xF8\" <sip:2@x>\n";
    logStack(4, malformed, static_cast<int>(sizeof malformed - 1));
    // Follows the stack text before the file is read back, and makes up the sixth line counted
    // below.
    logInfo(u"flush");

    const QList<QByteArray> lines = logLines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].endsWith(("contact " + office + " ~ " + name).toUtf8()));
    EXPECT_TRUE(lines[1].endsWith(("caller " + name).toUtf8()));
    EXPECT_EQ(lines[2], ("device " + office).toUtf8());
    EXPECT_EQ(lines[3], ("From: \"" + name + "\" <sip:1@x>").toUtf8());
    EXPECT_EQ(lines[4], QStringLiteral("From: \"Kancel\uFFFD\uFFFD\" <sip:2@x>").toUtf8());
    const QByteArray bytes = logBytes();
    EXPECT_TRUE(QByteArrayView(bytes).isValidUtf8());
    // The contact line and the device line hold the intact name; the malformed one lost two
    // letters and does not match.
    EXPECT_EQ(QString::fromUtf8(bytes).count(office), 2);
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
    // Level 4 is the last one kept and level 5 the first one dropped. The length leaves out the
    // terminating zero, which would otherwise land in the file.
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
    // The pause must hold for other threads as well; joining here makes sure the line is attempted
    // before the resume.
    std::thread([] { logInfo(u"dropped from a thread"); }).join();
    logError(u"dropped");
    // The reader moves the position while paused.
    std::rewind(logStream());
    char buffer[16] = {};
    EXPECT_GT(std::fread(buffer, 1, sizeof buffer, logStream()), 0U);
    // The read above left the stream within the first bytes of the file. The next line must still
    // go to the end, or it would overwrite earlier text.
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
    // 4 threads with 200 lines each give the 800 expected below. The anchored pattern fails on a
    // line mixed from two threads; the order between threads is left open.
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
    // Opened again without a close in between: the old text must be gone even then.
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
    // The parent folder does not exist, so the open fails; the stream stays null, and writing and
    // closing must do nothing.
    logOpenAt(QStringLiteral("/nonexistent-folder/pjsip.log"));
    EXPECT_EQ(logStream(), nullptr);
    logInfo(u"goes nowhere");
    logError(u"goes nowhere");
    logClose();
}

namespace {

using FileStatus = struct stat;

// Uses lstat, so a link at the path is described itself instead of the file it points to. On
// failure it records a test failure and returns a zeroed structure.
FileStatus statOf(const QString& path)
{
    FileStatus info{};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// The marker text keeps a file that cannot be opened apart from an empty one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// The log holds contacts, web-session challenges and SIP traffic: it lives in a folder of the
// user's own, readable by him alone, and goes away with the program.
TEST(LogFile, LivesInTheUsersOwnFolderReadableByHimAlone)
{
    QTemporaryDir runtime;
    QTemporaryDir cache;
    // Never created, so the third case shows that a runtime folder which is set but absent leads
    // to the cache folder.
    const QString noFolder = runtime.filePath(QStringLiteral("not-there"));
    struct Case
    {
        QString runtimeDir; // empty: unset
        QString expectedFolder;
    };
    for (const Case& c : {Case{runtime.path(), runtime.filePath(QStringLiteral("kavren"))},
                          Case{QString(), cache.filePath(QStringLiteral("kavren"))},
                          Case{noFolder, cache.filePath(QStringLiteral("kavren"))}}) {
        SCOPED_TRACE(c.runtimeDir.toStdString());
        const EnvironmentOverride runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(c.runtimeDir));
        const EnvironmentOverride cacheDir("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        logOpen();
        const QString path = c.expectedFolder + QStringLiteral("/pjsip.log");
        ASSERT_EQ(logPath(), path);
        ASSERT_NE(logStream(), nullptr);
        logInfo(u"a line");
        EXPECT_TRUE(contentOf(path).contains("a line"));
        // The mask drops the file type and keeps the permission and special bits: 0600 lets only
        // the owner read and write, 0700 below lets only the owner enter the folder.
        EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
        EXPECT_EQ(statOf(path).st_uid, ::getuid());
        EXPECT_EQ(statOf(c.expectedFolder).st_mode & 07777, 0700u);
        logClose();
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST(LogFile, APlantedLinkOrAnotherUsersFileIsNeverWrittenThrough)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pjsip.log"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QByteArray victimData = "someone else's data\n";
    // Rebuilds the scene for each case: both names are removed, a fresh victim is written, and the
    // given step then puts something at the log's path.
    const auto plant = [&](const std::function<void()>& how) {
        QFile::remove(path);
        QFile::remove(victim);
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(victimData);
        file.close();
        how();
    };
    struct Case
    {
        const char* name;
        std::function<void()> plant;
    };
    std::vector<Case> cases = {
        {"symbolic link",
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(victim), QFile::encodeName(path)), 0); }},
        {"hard link", [&] { ASSERT_EQ(::link(QFile::encodeName(victim), QFile::encodeName(path)), 0); }}};
    // Only root can hand a file to another user; other runs check the links alone.
    if (::geteuid() == 0)
        cases.push_back({"another user's file", [&] {
                             // The data moves to the log's path and is copied back, so that both
                             // names hold it and the checks in the loop fit this case too. The
                             // copy comes before the change of owner, so that only the file at the
                             // log's path changes hands.
                             ASSERT_TRUE(QFile::rename(victim, path));
                             ASSERT_TRUE(QFile::copy(path, victim));
                             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant(c.plant);
        logOpenAt(path);
        EXPECT_EQ(logStream(), nullptr);
        logInfo(u"must go nowhere");
        logClose();
        // Unchanged contents on both sides show that the refusal comes before any emptying, and
        // that logClose() does not remove a file the log never took over.
        EXPECT_EQ(contentOf(victim), victimData);
        EXPECT_EQ(contentOf(path), victimData);
    }

    // A file of this user left readable by others is taken over: emptied and closed to them.
    plant([&] { ASSERT_TRUE(QFile::rename(victim, path)); });
    // The rename leaves the file with a single link, which sets it apart from the hard link
    // refused above.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    logOpenAt(path);
    ASSERT_NE(logStream(), nullptr);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
    EXPECT_FALSE(contentOf(path).contains("someone else"));
    logClose();
}

// The program's folder in the runtime folder replaced by a link: the log does not follow it.
TEST(LogFile, AFolderReplacedByALinkIsNotUsed)
{
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    QTemporaryDir cache;
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()), QFile::encodeName(runtime.filePath("kavren"))),
              0);
    const EnvironmentOverride runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const EnvironmentOverride cacheDir("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    logOpen();
    EXPECT_EQ(logPath(), cache.filePath(QStringLiteral("kavren/pjsip.log")));
    // Checked while the log is open, since closing removes the file and would hide one written
    // through the link.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    logClose();
}
