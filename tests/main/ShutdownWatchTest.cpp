// The system's shutdown on a D-Bus of the test's own, where the test plays the login manager: its
// PrepareForShutdown(true) is heard from it alone, and the program holds its delay lock meanwhile.

#include "main/ShutdownWatch.h"

#include "support/LoginManagerBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using LoginManagerBus::processEventsUntil;

bool sendPrepareForShutdown(QDBusConnection& bus, bool starting)
{
    return LoginManagerBus::send(bus, QStringLiteral("PrepareForShutdown"), starting);
}

// The login manager's lock call: hands out one end of a pipe, as the manager does.
class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLoginManager() override
    {
        if (m_held >= 0)
            ::close(m_held);
    }

    QString lastWhat;
    QString lastMode;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode)
    {
        lastWhat = what;
        lastMode = mode;
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        const QDBusUnixFileDescriptor lock(ends[1]); // duplicates it
        ::close(ends[1]);
        if (m_held >= 0)
            ::close(m_held);
        m_held = ends[0];
        return lock;
    }

private:
    int m_held = -1;
};

} // namespace

TEST(ShutdownWatch, HearsTheLoginManagerAnnounceAShutdownAndHoldsItsDelayLock)
{
    int argc = 1;
    char name[] = "ShutdownWatchTest";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LoginManagerBus::Buses buses;
    ASSERT_TRUE(buses.isReady());
    QDBusConnection& watched = buses.watched;
    QDBusConnection& manager = buses.manager;
    FakeLoginManager login;
    ASSERT_TRUE(manager.registerObject(QString::fromLatin1(ShutdownWatch::path), &login,
                                       QDBusConnection::ExportAllSlots));
    int shutdowns = 0;
    {
        // Anyone else on the bus saying it does not count.
        ShutdownWatch early(watched);
        QObject::connect(&early, &ShutdownWatch::shuttingDown, [&] { ++shutdowns; });
        ASSERT_TRUE(sendPrepareForShutdown(manager, true));
        EXPECT_FALSE(processEventsUntil([&] { return shutdowns > 0; }, 500));
    }

    ASSERT_TRUE(manager.registerService(QString::fromLatin1(ShutdownWatch::service)));
    ShutdownWatch watch(watched);
    ASSERT_TRUE(watch.isListening());
    QObject::connect(&watch, &ShutdownWatch::shuttingDown, [&] { ++shutdowns; });
    EXPECT_TRUE(processEventsUntil([&] { return watch.holdsDelayLock(); }, 3000));
    EXPECT_EQ(login.lastWhat, QStringLiteral("shutdown"));
    EXPECT_EQ(login.lastMode, QStringLiteral("delay"));

    // A shutdown called off is none; one that comes is told once.
    ASSERT_TRUE(sendPrepareForShutdown(manager, false));
    EXPECT_FALSE(processEventsUntil([&] { return shutdowns > 0; }, 500));
    ASSERT_TRUE(sendPrepareForShutdown(manager, true));
    EXPECT_TRUE(processEventsUntil([&] { return shutdowns == 1; }, 3000));

    // Without a bus the watch is quiet and harmless.
    const ShutdownWatch alone(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(alone.isListening());
}

#include "ShutdownWatchTest.moc"
