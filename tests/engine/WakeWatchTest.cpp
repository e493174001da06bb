// The wake-up input on a D-Bus of the test's own, where the test plays the login manager.

#include "engine/WakeWatch.h"

#include "support/LoginManagerBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <gtest/gtest.h>

namespace {

using LoginManagerBus::processEventsUntil;

bool sendPrepareForSleep(QDBusConnection& bus, bool sleeping)
{
    return LoginManagerBus::send(bus, QStringLiteral("PrepareForSleep"), sleeping);
}

} // namespace

TEST(WakeWatch, HearsTheLoginManagerSayThatTheMachineWokeUp)
{
    int argc = 1;
    char name[] = "WakeWatchTest";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LoginManagerBus::Buses buses;
    ASSERT_TRUE(buses.isReady());
    QDBusConnection& watched = buses.watched;
    QDBusConnection& manager = buses.manager;
    int wakeUps = 0;
    {
        WakeWatch watch(watched);
        ASSERT_TRUE(watch.isListening());
        QObject::connect(&watch, &WakeWatch::wokeUp, [&] { ++wakeUps; });

        // Anyone else on the bus saying it does not count.
        ASSERT_TRUE(sendPrepareForSleep(manager, false));
        EXPECT_FALSE(processEventsUntil([&] { return wakeUps > 0; }, 500));

        ASSERT_TRUE(manager.registerService(QString::fromLatin1(WakeWatch::service)));
        ASSERT_TRUE(sendPrepareForSleep(manager, true));
        EXPECT_FALSE(processEventsUntil([&] { return wakeUps > 0; }, 500)) << "going to sleep is no wake-up";
        ASSERT_TRUE(sendPrepareForSleep(manager, false));
        EXPECT_TRUE(processEventsUntil([&] { return wakeUps == 1; }, 3000));
    }
    // Without a bus the watch is quiet and harmless.
    WakeWatch alone(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(alone.isListening());
}
