#include "BuildSettings.h"
#include "main/SingleInstance.h"
#include "support/QtApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

// The program itself, run with a private runtime folder (lock, socket, log) and temp folder.
class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureQtApp();
        ASSERT_TRUE(runtimeDir.isValid());
        ASSERT_TRUE(tempDir.isValid());
    }

    // The program's environment: a private runtime folder (lock, socket, log) and temp folder.
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        env.insert(QStringLiteral("TMPDIR"), tempDir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Starts the program and lets the event loop run until it ends.
    int runProgram()
    {
        QProcess program;
        program.setProcessEnvironment(programEnvironment());
        program.start(QStringLiteral(KAVREN_EXECUTABLE), {});
        EXPECT_TRUE(program.waitForStarted());
        QSignalSpy finished(&program, &QProcess::finished);
        EXPECT_TRUE(finished.wait(20000));
        stderrText = program.readAllStandardError();
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    QStringList tempFiles() const
    {
        return QDir(tempDir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    QString logFile() const { return QDir(runtimeDir.path()).filePath(QStringLiteral("kavren/pjsip.log")); }

    // A log as a running copy would have it.
    void writeOldLog() const
    {
        ASSERT_TRUE(QDir(runtimeDir.path()).mkpath(QStringLiteral("kavren")));
        QFile log(logFile());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(oldLog);
    }
    QByteArray readLog() const
    {
        QFile log(logFile());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    const QByteArray oldLog = " 10:00:00.000 RudeZudiz      a line of the running copy\r\n";

    QTemporaryDir runtimeDir;
    QTemporaryDir tempDir;
    QByteArray stderrText;
};

TEST_F(StartupTest, TheFirstCopyTakesOverTheLogAndHoldsTheLock)
{
    // Left by a copy that crashed: the new copy empties the file and writes its own first lines,
    // then waits at its login dialog holding the single-instance lock.
    writeOldLog();
    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.start(QStringLiteral(KAVREN_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray log;
    for (int i = 0; i < 200 && !log.contains("RudeZudiz started, version 1.2.25"); ++i) {
        program.waitForFinished(100);
        log = readLog();
    }
    EXPECT_TRUE(log.contains("RudeZudiz started, version 1.2.25")) << log.toStdString();
    EXPECT_FALSE(log.contains(oldLog));
    SingleInstance other(runtimeDir.path());
    EXPECT_FALSE(other.tryLock());
    program.kill();
    program.waitForFinished(5000);
}

// The desktop's logout (SIGTERM), a closed terminal (SIGHUP) or Ctrl-C (SIGINT) at the login
// dialog: the program ends with status 0 and removes its log, also when two signals come at once.
TEST_F(StartupTest, ASignalEndsTheProgramWithStatusZeroAndNoLog)
{
    const std::vector<std::vector<int>> cases{{SIGTERM}, {SIGINT}, {SIGHUP, SIGTERM}};
    for (const std::vector<int>& signalNumbers : cases) {
        SCOPED_TRACE(signalNumbers.front());
        QProcess program;
        program.setProcessEnvironment(programEnvironment());
        program.start(QStringLiteral(KAVREN_EXECUTABLE), {});
        ASSERT_TRUE(program.waitForStarted());
        // The log's first lines come once the signals are watched.
        for (int i = 0; i < 200 && !readLog().contains("RudeZudiz started"); ++i)
            program.waitForFinished(50);
        ASSERT_TRUE(readLog().contains("RudeZudiz started"));
        for (const int signalNumber : signalNumbers)
            ::kill(static_cast<pid_t>(program.processId()), signalNumber);
        EXPECT_TRUE(program.waitForFinished(4000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_FALSE(QFile::exists(logFile()));
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
}

TEST_F(StartupTest, ASecondCopyHandsOverToTheRunningWindow)
{
    SingleInstance running(runtimeDir.path());
    ASSERT_TRUE(running.tryLock());
    ASSERT_TRUE(running.listen());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QSignalSpy number(&running, &SingleInstance::numberHandedOver);
    writeOldLog();
    // A copy that could not hand over would sit at its "already running" message box and never
    // end by itself: ending with 0 in time is the program's side of the hand-over.
    EXPECT_EQ(runProgram(), 0) << stderrText.toStdString();
    EXPECT_TRUE(raised.count() > 0 || raised.wait(5000));
    EXPECT_EQ(raised.count(), 1);
    EXPECT_EQ(number.count(), 0); // started without a number: a plain raise
    EXPECT_EQ(readLog(), oldLog);
}

// "--help" and "--version" answer at once without a display, and touch neither the lock nor the
// log; a wrong option ends with a failure and says why.
TEST_F(StartupTest, HelpAndVersionAnswerWithoutADisplay)
{
    QProcessEnvironment env = programEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    const struct
    {
        QStringList arguments;
        int exitCode;
        QByteArray output; // what stdout (exit code 0) or stderr must contain
    } cases[] = {
        {{QStringLiteral("--version")}, 0, QByteArray("kavren ") + BuildSettings::programVersion + '\n'},
        {{QStringLiteral("--help")}, 0, "--version"},
        {{QStringLiteral("--no-such-option")}, 1, "no-such-option"},
        {{QStringLiteral("1"), QStringLiteral("2")}, 1, "--help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KAVREN_EXECUTABLE), c.arguments);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        const QByteArray output =
            c.exitCode == 0 ? program.readAllStandardOutput() : program.readAllStandardError();
        if (c.arguments.first() == u"--version")
            EXPECT_EQ(output, c.output);
        else
            EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
    }
    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_TRUE(
        QDir(runtimeDir.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).isEmpty());
}
