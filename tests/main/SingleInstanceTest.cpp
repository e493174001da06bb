#include "main/SingleInstance.h"

#include "support/EnvironmentOverride.h"
#include "support/QtApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

qint64 deadProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    process.waitForFinished();
    return process.processId() > 0 ? process.processId() : 999999;
}

} // namespace

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureQtApp();
        ASSERT_TRUE(dir.isValid());
    }

    // A lock file as a copy with the given process id would have left it.
    void writeLockOf(qint64 pid)
    {
        QLockFile probe(first.lockPath());
        ASSERT_TRUE(probe.tryLock(0));
        QFile file(first.lockPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray content = file.readAll();
        file.close();
        probe.unlock();
        content = QByteArray::number(pid) + content.mid(content.indexOf('\n'));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir dir;
    SingleInstance first{dir.path()};
    SingleInstance second{dir.path()};
};

TEST_F(SingleInstanceTest, OnlyOneCopyHoldsTheLock)
{
    EXPECT_TRUE(first.lockPath().endsWith(u"/Kavren_mutex.lock"));
    EXPECT_TRUE(first.tryLock());
    EXPECT_FALSE(second.tryLock());
    first.unlock();
    EXPECT_TRUE(second.tryLock());
    EXPECT_FALSE(first.tryLock());
}

TEST_F(SingleInstanceTest, ALockOfADeadCopyCountsAsObtainedAnOldOneOfALiveCopyDoesNot)
{
    writeLockOf(deadProcessId());
    EXPECT_TRUE(second.tryLock());
    second.unlock();

    // A live holder keeps its lock however long it has held it.
    writeLockOf(QCoreApplication::applicationPid());
    QFile file(first.lockPath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_FALSE(second.tryLock());
}

TEST_F(SingleInstanceTest, ASecondCopyHandsOverWhileTheFirstListens)
{
    ASSERT_TRUE(first.tryLock());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    ASSERT_FALSE(second.tryLock());
    // No main window yet: nobody listens.
    EXPECT_FALSE(second.requestRaise());

    ASSERT_TRUE(first.listen());
    EXPECT_TRUE(first.serverName().endsWith(QStringLiteral("KavrenWndClass-%1").arg(::getuid())));
    EXPECT_TRUE(second.requestRaise());
    EXPECT_TRUE(raised.wait(5000));
    EXPECT_EQ(raised.count(), 1);

    first.stop();
    EXPECT_FALSE(second.requestRaise());
}

// A second copy's number reaches the first copy cleaned; whatever else another program writes to
// the socket raises the window at most.
TEST_F(SingleInstanceTest, AHandedOverNumberArrivesCleanedAndGarbageOnlyRaises)
{
    ASSERT_TRUE(first.tryLock());
    ASSERT_TRUE(first.listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QSignalSpy numbers(&first, &SingleInstance::numberHandedOver);

    EXPECT_TRUE(second.requestRaise(QStringLiteral("+4205000")));
    ASSERT_TRUE(numbers.wait(5000));
    EXPECT_EQ(raised.count(), 1);
    EXPECT_EQ(numbers.takeFirst().at(0).toString(), QStringLiteral("+4205000"));

    const QByteArray messages[] = {
        "tel:+420 5000; rm -rf ~\n",   // a link: cleaned again on this side
        "4205000$(reboot)\n",          // not a number: nothing
        QByteArray(10000, '5') + "\n", // far too long: dropped whole
        QByteArray("42\0"
                   "05000\n",
                   9), // a zero byte
        "\xff\xfe\n",  // not UTF-8
    };
    const QString expected[] = {QStringLiteral("+4205000"), {}, {}, {}, {}};
    for (size_t i = 0; i < std::size(messages); ++i) {
        SCOPED_TRACE(i);
        raised.clear();
        QLocalSocket socket;
        socket.connectToServer(first.serverName());
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(messages[i]);
        socket.waitForBytesWritten(1000);
        ASSERT_TRUE(raised.wait(5000));
        socket.abort();
        // A number comes right after the raise, in the same turn of the event loop.
        if (expected[i].isEmpty()) {
            EXPECT_EQ(numbers.count(), 0);
        } else {
            ASSERT_EQ(numbers.count(), 1);
            EXPECT_EQ(numbers.takeFirst().at(0).toString(), expected[i]);
        }
    }

    // A peer that connects and keeps silent is cut off and only raises the window.
    raised.clear();
    QLocalSocket silent;
    silent.connectToServer(first.serverName());
    ASSERT_TRUE(silent.waitForConnected(1000));
    EXPECT_TRUE(raised.wait(5000));
    EXPECT_EQ(numbers.count(), 0);
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadCopyDoesNotBlockListening)
{
    {
        QFile leftover(first.serverName());
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(first.tryLock());
    EXPECT_TRUE(first.listen());
    EXPECT_TRUE(second.requestRaise());
}

// In a folder that every user may write to, each user's copies share a lock of their own: one
// user's running copy never keeps another user from starting, nor can he take another's lock.
TEST(SingleInstanceLock, InAFolderSharedWithOtherUsersTheLockCarriesTheUserId)
{
    ensureQtApp();
    const QString ownName = QStringLiteral("/Kavren_mutex-%1.lock").arg(::getuid());
    struct Case
    {
        mode_t mode;
        bool shared;
    };
    for (const Case c : {Case{0700, false}, Case{01777, true}, Case{0770, true}}) {
        SCOPED_TRACE(c.mode);
        QTemporaryDir folder;
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), c.mode), 0);
        const SingleInstance copy(folder.path());
        EXPECT_EQ(copy.lockPath(),
                  folder.path() + (c.shared ? ownName : QStringLiteral("/Kavren_mutex.lock")));
    }

    // Without a runtime folder the shared temporary directory is used.
    const EnvironmentOverride noRuntime("XDG_RUNTIME_DIR", QByteArray());
    const EnvironmentOverride sharedTemp("TMPDIR", "/tmp");
    EXPECT_EQ(SingleInstance().lockPath(), QStringLiteral("/tmp") + ownName);
}
