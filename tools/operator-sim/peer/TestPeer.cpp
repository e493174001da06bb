/*
 * Plays the far end of a call on the program's own engine. start() brings up the engine, picks the
 * loopback devices and registers; from then on engine events are queued to the peer's thread,
 * where the handlers answer, ignore or turn away the call by role. The call state (caller,
 * answered flag, clock) is touched only in those handlers and in the call-back timer, so it needs
 * no lock. When a call ends, that state decides whether it is reported for billing.
 */
#include "TestPeer.h"

#include "app/Exception.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <cstdio>

// Only prepares the two one-shot timers; the engine does not exist until start(), which must
// therefore run before any call is handled. One timer is the pause before calling back, the other
// the longest time a call-back may last.
TestPeer::TestPeer(Options options)
    : m_options(std::move(options))
{
    m_callBackTimer.setSingleShot(true);
    m_callBackTimer.setInterval(m_options.callBackDelay);
    connect(&m_callBackTimer, &QTimer::timeout, this, &TestPeer::callBack);
    m_callBackLimit.setSingleShot(true);
    m_callBackLimit.setInterval(m_options.callBackLength);
    connect(&m_callBackLimit, &QTimer::timeout, this, [this] {
        print(QStringLiteral("call-back ended after %1 s").arg(m_options.callBackLength.count() / 1000));
        m_engine->hangupCall();
    });
}

TestPeer::~TestPeer() = default;

std::optional<TestPeer::Role> TestPeer::roleFromName(const QString& name)
{
    if (name == QLatin1String("echo"))
        return Role::Echo;
    if (name == QLatin1String("ringForever"))
        return Role::RingForever;
    if (name == QLatin1String("callBack"))
        return Role::CallBack;
    return std::nullopt;
}

// The result goes into a new SIP address in callBack(), so only a narrow set of characters is
// accepted. A user part such as "a;b", or an address without "@", gives an empty string and no
// call-back.
QString TestPeer::userOf(const QString& address)
{
    static const QRegularExpression pattern(QStringLiteral("sips?:([A-Za-z0-9._+-]+)@"));
    const QRegularExpressionMatch match = pattern.match(address);
    return match.hasMatch() ? match.captured(1) : QString();
}

void TestPeer::start()
{
    VoipEngine::Options engineOptions;
    engineOptions.startProbe = false;
    // The loopback microphone hears the speaker on purpose: a canceller would remove the echo.
    engineOptions.echoCancellation = false;
    // Its loopback devices are chosen at every start; nothing of the user's settings applies.
    engineOptions.rememberDevices = false;
    // A far end on loopback: the desktop's network changes and sleep are none of its business.
    engineOptions.watchSystem = false;
    engineOptions.transport = m_options.transport;
    engineOptions.mediaEncryption = m_options.mediaEncryption;
    engineOptions.caFile = m_options.caFile;
    m_engine = std::make_unique<VoipEngine>(
        this, [](const char* key) { return QString::fromLatin1(key); }, engineOptions);
    // The devices are listed and chosen on an initialised engine, and before registration, so that
    // no call can arrive while other devices are in use. If the loopback devices are missing, the
    // exception leaves start() before the peer has registered.
    m_engine->init(m_options.domain);
    selectLoopbackDevices();
    m_engine->registerSIPAccount(m_options.domain, m_options.realm, m_options.user, m_options.password);
}

// The two names must match the constants in LoopbackSound, which creates the devices. A name that
// is not found gives -1, and both devices are required.
void TestPeer::selectLoopbackDevices()
{
    const auto find = [](const std::vector<AudioDevice>& devices, const char* name) {
        for (const AudioDevice& device : devices)
            if (device.name == QLatin1String(name))
                return device.id;
        return -1;
    };
    const int capture = find(m_engine->getCaptureDevices(), "PeerLoopMic");
    const int playback = find(m_engine->getPlaybackDevices(), "PeerLoop");
    if (capture < 0 || playback < 0)
        throw Exception(QStringLiteral("[TestPeer::start] The loopback sound devices are missing"));
    m_engine->setAudioDevices(capture, playback);
}

// The engine calls these on its own thread; the peer acts on its own (main) thread.

void TestPeer::onRegistrationStatus(const QString& accountUri, int statusCode, const QString& statusText)
{
    // The values are captured as copies because the lambda runs after this callback has returned
    // and its references may be gone.
    QMetaObject::invokeMethod(
        this,
        [this, accountUri, statusCode, statusText] {
            if (statusCode == 200)
                print(QStringLiteral("registered %1").arg(accountUri));
            else
                print(QStringLiteral("registration failed %1 %2").arg(statusCode).arg(statusText));
        },
        Qt::QueuedConnection);
}

// Events queued from one thread to this object run in the order they were posted, so incoming,
// confirmed and disconnected are handled in sequence. Those still waiting when the peer is
// destroyed are dropped.
void TestPeer::onIncomingCall(const QString& remoteInfo)
{
    QMetaObject::invokeMethod(
        this, [this, remoteInfo] { handleIncoming(remoteInfo); }, Qt::QueuedConnection);
}

void TestPeer::onInvitingCall(const QString& destination)
{
    print(QStringLiteral("calling %1").arg(destination));
}

void TestPeer::onCallConfirmed(const QString&)
{
    QMetaObject::invokeMethod(
        this, [this] { handleConfirmed(); }, Qt::QueuedConnection);
}

void TestPeer::onCallDisconnected()
{
    QMetaObject::invokeMethod(
        this, [this] { handleDisconnected(); }, Qt::QueuedConnection);
}

void TestPeer::handleIncoming(const QString& remoteInfo)
{
    print(QStringLiteral("incoming %1").arg(remoteInfo));
    m_caller = userOf(remoteInfo);
    m_answered = false;
    switch (m_options.role) {
    case Role::Echo:
        m_answered = true;
        m_engine->answerCall();
        print(QStringLiteral("answered"));
        break;
    case Role::RingForever:
        break;
    case Role::CallBack:
        m_engine->hangupCall();
        // The call has been turned away by now. While a call-back is pending, a further caller
        // gets none, and the first one keeps its place.
        if (m_caller.isEmpty() || m_callBackTimer.isActive()) {
            print(QStringLiteral("turned away, no call-back"));
            break;
        }
        // Kept apart from m_caller, which the next incoming call overwrites while the timer is
        // still running.
        m_callBackUser = m_caller;
        m_callBackTimer.start();
        print(QStringLiteral("turned away, calling %1 back in %2 s")
                  .arg(m_callBackUser)
                  .arg(m_options.callBackDelay.count() / 1000.0));
        break;
    }
}

void TestPeer::callBack()
{
    const QString uri = QStringLiteral("sip:%1@%2").arg(m_callBackUser, m_options.domain);
    try {
        // A call-back is not an answered incoming call, so handleDisconnected() will not bill it.
        m_answered = false;
        m_engine->inviteCall(uri);
        // Started with the invitation, so ringing counts towards the limit too. If the invitation
        // throws, the limit stays off and the peer goes on waiting for calls.
        m_callBackLimit.start();
    } catch (const Exception& e) {
        print(QStringLiteral("call-back failed: %1").arg(e.message()));
    }
}

// The clock starts when the call is confirmed, so ringing time is not part of the reported length.
void TestPeer::handleConfirmed()
{
    m_connected.emplace();
    m_connected->start();
    print(QStringLiteral("connected"));
}

void TestPeer::handleDisconnected()
{
    m_callBackLimit.stop();
    const qint64 milliseconds = m_connected ? m_connected->elapsed() : 0;
    print(m_connected ? QStringLiteral("ended after %1 ms").arg(milliseconds) : QStringLiteral("ended"));
    // All three conditions are needed: an unanswered call has no clock, a call-back was not
    // answered here, and without a caller there is no account to bill. An echo call of 61500 ms is
    // reported with exactly that number; rounding to intervals is left to the service.
    if (m_connected && m_answered && !m_caller.isEmpty())
        reportForBilling(m_caller, milliseconds);
    // Cleared last, since the lines above still read it; otherwise the next call, if never
    // connected, would appear to have a length.
    m_connected.reset();
    m_answered = false;
}

// The account service bills the call with the number's intervals and lowers the caller's credit.
void TestPeer::reportForBilling(const QString& caller, qint64 milliseconds)
{
    if (m_options.billingUrl.isEmpty())
        return;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("caller"), caller);
    form.addQueryItem(QStringLiteral("number"), m_options.user);
    form.addQueryItem(QStringLiteral("milliseconds"), QString::number(milliseconds));
    QNetworkRequest request(m_options.billingUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = m_network.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is still emitting this signal, so it may only be deleted later, from the event
        // loop.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            print(QStringLiteral("billing report failed: %1").arg(reply->errorString()));
        else
            print(QStringLiteral("billed: %1").arg(QString::fromUtf8(reply->readAll().trimmed())));
    });
}

void TestPeer::print(const QString& line) const
{
    std::printf("%s %s\n", qPrintable(m_options.user), line.toUtf8().constData());
    // Scripts read these lines through a pipe as they happen, so each one is pushed out at once.
    std::fflush(stdout);
}
