#include "ui/desktop/DesktopNotifier.h"

#include "BuildSettings.h"
#include "support/TestWorld.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A private session bus with the fake notification server on it.
class DesktopNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.isReady()) << world.problems().toStdString();
        server = &world.notifications();
        notifier = std::make_unique<DesktopNotifier>(world.bus().busAddress());
        ASSERT_TRUE(notifier->isConnected());
    }

    bool waitForNotifications(size_t count)
    {
        return QTest::qWaitFor([&] { return server->notifications().size() >= count; }, 5000);
    }

    TestWorld world{TestWorld::Plan().notifications()};
    FakeNotificationServer* server = nullptr;
    std::unique_ptr<DesktopNotifier> notifier;
};

} // namespace

TEST_F(DesktopNotifierTest, AnIncomingCallHasTwoActionsThatComeBackAsRequests)
{
    QSignalSpy answer(notifier.get(), &DesktopNotifier::answerRequested);
    QSignalSpy reject(notifier.get(), &DesktopNotifier::rejectRequested);
    QSignalSpy capabilities(notifier.get(), &DesktopNotifier::capabilitiesRead);
    ASSERT_TRUE(capabilities.wait(5000));
    notifier->showIncomingCall(u"Incoming call"_qs, u"\"Žofie\" <sip:420910000002>"_qs, u"Answer"_qs,
                               u"Reject"_qs);
    ASSERT_TRUE(waitForNotifications(1));
    const FakeNotificationServer::Notification incoming = server->notifications().at(0);
    EXPECT_EQ(incoming.summary, u"Incoming call"_qs);
    // The caller is text: markup characters are escaped for a server that reads markup.
    EXPECT_EQ(incoming.body, u"&quot;Žofie&quot; &lt;sip:420910000002&gt;"_qs);
    EXPECT_EQ(incoming.actions, (QStringList{u"answer"_qs, u"Answer"_qs, u"reject"_qs, u"Reject"_qs}));
    EXPECT_EQ(incoming.hints.value(u"urgency"_qs).toInt(), 2);
    EXPECT_EQ(incoming.hints.value(u"category"_qs).toString(), u"call.incoming"_qs);
    EXPECT_EQ(incoming.hints.value(u"desktop-entry"_qs).toString(),
              QString::fromLatin1(BuildSettings::desktopId));

    // Another program's notification (another id) is not ours to answer.
    server->invokeAction(incoming.id + 100, u"answer"_qs);
    server->invokeAction(incoming.id, u"answer"_qs);
    ASSERT_TRUE(answer.wait(5000));
    EXPECT_EQ(answer.size(), 1);
    server->invokeAction(incoming.id, u"reject"_qs);
    ASSERT_TRUE(reject.wait(5000));
    EXPECT_EQ(answer.size(), 1);

    notifier->closeIncomingCall();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->notifications().at(0).closed; }, 5000));
    // Closed: a late click does nothing.
    server->invokeAction(incoming.id, u"answer"_qs);
    QTest::qWait(200); // no answer follows: the time is the test
    EXPECT_EQ(answer.size(), 1);

    notifier->showMissedCall(u"Missed call"_qs, u"420910000002"_qs);
    ASSERT_TRUE(waitForNotifications(2));
    const FakeNotificationServer::Notification missed = server->notifications().at(1);
    EXPECT_EQ(missed.summary, u"Missed call"_qs);
    EXPECT_EQ(missed.body, u"420910000002"_qs);
    EXPECT_TRUE(missed.actions.isEmpty());
    EXPECT_FALSE(missed.closed);
}

// A call that ends before the server has answered with the notification's id: the notification
// is taken away as soon as its id is known.
TEST_F(DesktopNotifierTest, ACallGoneBeforeTheServerAnsweredLeavesNoNotification)
{
    notifier->showIncomingCall(u"Incoming call"_qs, u"420910000002"_qs, u"Answer"_qs, u"Reject"_qs);
    notifier->closeIncomingCall();
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->notifications().at(0).closed; }, 5000));
}

// Without a notification server, or without any bus, nothing happens and nothing waits.
TEST(DesktopNotifierWithoutServer, DoesNothing)
{
    SecretServiceSession bus{SecretServiceSession::Keyring::Absent};
    ASSERT_TRUE(bus.isReady());
    for (const QString& address : {bus.busAddress(), u"unix:path=/nonexistent/bus"_qs}) {
        DesktopNotifier notifier(address);
        QSignalSpy answer(&notifier, &DesktopNotifier::answerRequested);
        notifier.showIncomingCall(u"Incoming call"_qs, u"1"_qs, u"Answer"_qs, u"Reject"_qs);
        notifier.closeIncomingCall();
        notifier.showMissedCall(u"Missed call"_qs, u"1"_qs);
        QTest::qWait(200); // nothing follows: the time is the test
        EXPECT_EQ(answer.size(), 0);
    }
}
