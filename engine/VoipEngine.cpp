#include "engine/VoipEngine.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "app/TextConversion.h"
#include "engine/DevicePolicy.h"
#include "engine/EngineLoop.h"
#include "engine/EngineSession.h"
#include "engine/LinphoneRef.h"
#include "engine/NetworkChangeWatch.h"
#include "engine/TlsFailureWatch.h"
#include "engine/WakeWatch.h"

#include <BuildSettings.h>
#include <algorithm>
#include <linphone/core.h>
#include <linphone/logging.h>
#include <mutex>

namespace {

// A text for the stack fits in a UTF-8 buffer of 255 bytes with its zero, as the callers expect.
constexpr qsizetype stackStringBytes = 255;

struct CodecRow
{
    const char* label;
    const char* id;
    const char* descriptionKey;
};

// The codec table, in the order the settings dialog lists it; ids as this stack names them.
constexpr CodecRow codecRows[] = {
    {"PCMA - 64Kbit", "PCMA/8000/1", "IDS_PCMA_TEXT"}, {"Speex - 48Kbit", "speex/8000/1", "IDS_SPEEX_TEXT"},
    {"G722 - 48Kbit", "G722/8000/1", "IDS_G722_TEXT"}, {"GSM - 29Kbit", "GSM/8000/1", "IDS_GSM_TEXT"},
    {"iLBC - 31Kbit", "iLBC/8000/1", "IDS_ILBC_TEXT"},
};

// The stack's levels onto the levels the program log keeps: 1 error … 4 messages, 5+ dropped.
int stackLogLevel(LinphoneLogLevel level)
{
    switch (level) {
    case LinphoneLogLevelFatal:
        return 0;
    case LinphoneLogLevelError:
        return 1;
    case LinphoneLogLevelWarning:
        return 2;
    case LinphoneLogLevelMessage:
        return 4;
    case LinphoneLogLevelDebug:
        return 5;
    case LinphoneLogLevelTrace:
    default:
        return 6;
    }
}

void writeStackLog(LinphoneLoggingService*, const char* domain, LinphoneLogLevel level, const char* message)
{
    const int mapped = stackLogLevel(level);
    if (mapped > 4 || !message)
        return;
    TlsFailureWatch::stackLogged(message);
    const QByteArray line = logClockText() + ' ' +
                            QByteArray(domain ? domain : "liblinphone").leftJustified(12) + ' ' + message +
                            '\n';
    logStack(mapped, line.constData(), static_cast<int>(line.size()));
}

// The stack's log service is process-wide: routed to the program log once, before any core exists
// (it writes to stdout otherwise). Its callback can run on media threads; logStack takes a lock.
void routeStackLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        LinphoneLoggingService* service = linphone_logging_service_get();
        const LinphoneLoggingServiceCbsRef callbacks(
            linphone_factory_create_logging_service_cbs(linphone_factory_get()));
        linphone_logging_service_cbs_set_log_message_written(callbacks, &writeStackLog);
        linphone_logging_service_add_callbacks(service, callbacks);
        linphone_logging_service_set_log_level_mask(service,
                                                    LinphoneLogLevelMessage | LinphoneLogLevelWarning |
                                                        LinphoneLogLevelError | LinphoneLogLevelFatal);
    });
}

QByteArray stackString(const QString& text, const char16_t* operation)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() >= stackStringBytes)
        throw Exception(u"[VoipEngine::%s] Text too long for the SIP stack (%d bytes)",
                        QString::fromUtf16(operation), utf8.size());
    return utf8;
}

} // namespace

VoipEngine::VoipEngine(VoipEngineListener* listener, const TextLookup& texts)
    : VoipEngine(listener, texts, Options())
{}

VoipEngine::VoipEngine(VoipEngineListener* listener, const TextLookup& texts, Options options)
    : m_listener(listener)
    , m_options(std::move(options))
    , m_probe(this, m_options.probeAddress.isEmpty() ? QByteArray(BuildSettings::probeAddress)
                                                     : m_options.probeAddress)
{
    for (const CodecRow& row : codecRows)
        m_codecs.push_back({QString::fromLatin1(row.id), QString::fromLatin1(row.label),
                            texts ? texts(row.descriptionKey) : QString()});
    m_selectedCodec = &m_codecs.front();
}

VoipEngine::~VoipEngine()
{
    if (!m_initialised)
        return;
    m_networkWatch.reset();
    m_wakeWatch.reset();
    // No more device news; the stack goes first (calls ended, un-registered), then the engine
    // thread, then the probe.
    m_loop->callAndWait([this] {
        m_devicePolicy.reset();
        m_session.reset();
    });
    m_loop.reset();
    if (m_probe.isRunning())
        m_probe.stop(true, Thread::waitForever);
    m_initialised = false;
}

std::uint32_t VoipEngine::tickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void VoipEngine::init(const QString& probeHost)
{
    if (m_initialised)
        return;
    linphone_factory_get(); // made once, on the caller's thread, before the engine thread uses it
    routeStackLog();
    auto loop = std::make_unique<EngineLoop>([this]() -> EngineLoop::Wait {
        if (!m_session)
            return EngineSession::busyPeriod;
        const std::chrono::milliseconds settling =
            m_devicePolicy ? m_devicePolicy->followOnceSettled(*m_session) : std::chrono::hours(1);
        const std::chrono::milliseconds wait = std::min(m_session->tick(), settling);
        const int socket = m_session->sipSocket();
        // Without the stack's socket to wake on, only the rhythm brings its messages in.
        return {socket >= 0 ? wait : std::min(wait, EngineSession::unwatchedPeriod), socket};
    });
    const QString selectedId = m_selectedCodec->id;
    std::vector<QString> tableIds;
    for (const CodecInfo& codec : m_codecs)
        tableIds.push_back(codec.id);

    // The sound server's picture is gathered while the stack starts; its news wake the engine.
    EngineLoop* const engineThread = loop.get();
    const std::vector<QString> usableCodecs = loop->callAndWait([&] {
        try {
            m_devicePolicy = std::make_unique<DevicePolicy>(
                m_devices, m_listener, [engineThread] { engineThread->wake(); }, m_options);
            m_session = std::make_unique<EngineSession>(m_status, m_listener, m_options);
            return m_session->codecs().usableIds(tableIds);
        } catch (...) {
            m_session.reset();
            m_devicePolicy.reset();
            throw;
        }
    });
    m_loop = std::move(loop);

    try {
        // The table keeps the rows the stack can use, in table order.
        std::vector<CodecInfo> codecs;
        for (const CodecInfo& codec : m_codecs)
            if (std::find(usableCodecs.begin(), usableCodecs.end(), codec.id) != usableCodecs.end())
                codecs.push_back(codec);
        if (codecs.empty())
            throw Exception(u"[VoipEngine::setPreferredCodec] Error setting codec priority, error = %d", -1);
        m_codecs = std::move(codecs);
        m_selectedCodec = &m_codecs.front();
        for (const CodecInfo& codec : m_codecs)
            if (codec.id == selectedId)
                m_selectedCodec = &codec;
        setPreferredCodec(m_selectedCodec);
        m_loop->callAndWait([this] { m_devicePolicy->selectStartDevices(*m_session); });

        if (m_options.startProbe) {
            m_probe.setHost(probeHost);
            m_probe.setInterval(1000);
            m_probe.start(false, Thread::waitForever);
        }
        watchSystem();
    } catch (...) {
        m_loop->callAndWait([this] {
            m_devicePolicy.reset();
            m_session.reset();
        });
        m_loop.reset();
        m_devices.update({});
        throw;
    }
    m_initialised = true;
}

// A changed network or a wake-up may have cost the registration: register again at once.
void VoipEngine::watchSystem()
{
    m_networkWatch = std::make_unique<NetworkChangeWatch>(m_options.watchSystem);
    m_wakeWatch = m_options.watchSystem ? std::make_unique<WakeWatch>(QDBusConnection::systemBus())
                                        : std::make_unique<WakeWatch>();
    QObject::connect(m_networkWatch.get(), &NetworkChangeWatch::changed, m_networkWatch.get(),
                     [this] { refreshRegistration(); });
    QObject::connect(m_wakeWatch.get(), &WakeWatch::wokeUp, m_wakeWatch.get(),
                     [this] { refreshRegistration(); });
}

void VoipEngine::setPreferredCodec(const CodecInfo* codec)
{
    if (!codec)
        return;
    m_selectedCodec = codec;
    if (!m_loop)
        return; // before init: init offers it first
    const QString id = codec->id;
    m_loop->call([this, id] { m_session->codecs().prefer(id); },
                 u"[VoipEngine::setPreferredCodec] Error setting codec priority, error = %d");
}

void VoipEngine::setAudioDevices(int captureId, int playbackId)
{
    if (!m_loop)
        throw Exception(u"[VoipEngine::setAudioDevices] Error setting audio devices error = %d", -1);
    const QByteArray capture = m_devices.stackIdOf(captureId, true);
    const QByteArray playback = m_devices.stackIdOf(playbackId, false);
    // An id nobody listed, a device gone since, or one that cannot do its side.
    if (capture.isEmpty() || playback.isEmpty())
        throw Exception(u"[VoipEngine::setAudioDevices] Error setting audio devices error = %d", -1);
    m_loop->call([this, capture, playback] { m_devicePolicy->choose(*m_session, capture, playback); },
                 u"[VoipEngine::setAudioDevices] Error setting audio devices error = %d");
}

void VoipEngine::getAudioDevices(AudioDevice& capture, AudioDevice& playback)
{
    if (!m_loop)
        throw Exception(u"[VoipEngine::getAudioDevices] Error gettting audio devices error = %d", -1);
    const auto [captureId, playbackId] =
        m_loop->call([this] { return m_session->devices().inUse(); },
                     u"[VoipEngine::getAudioDevices] Error gettting audio devices error = %d");
    if (captureId.isEmpty() || playbackId.isEmpty())
        throw Exception(u"[VoipEngine::getAudioDevices] Error gettting audio devices error = %d", -1);
    // A device of the stack's own (no sound server) has no id in the lists.
    const auto fill = [this](const QByteArray& stackId, const std::vector<AudioDevice>& listed,
                             AudioDevice& out) {
        out.id = -1;
        out.name = m_devices.nameOf(stackId);
        if (out.name.isEmpty())
            out.name = QString::fromUtf8(stackId);
        for (const AudioDevice& device : listed)
            if (device.id == m_devices.idOf(stackId))
                out = device;
    };
    fill(captureId, getCaptureDevices(), capture);
    fill(playbackId, getPlaybackDevices(), playback);
    logInfo(u"selected audio playbackID = %d, captureID = %d", playback.id, capture.id);
}

void VoipEngine::registerSIPAccount(const QString& domain, const QString& realm, const QString& userName,
                                    const QString& password)
{
    const QByteArray domainUtf8 = stackString(domain, u"registerSIPAccount");
    const QByteArray realmUtf8 = stackString(realm, u"registerSIPAccount");
    const QByteArray userUtf8 = stackString(userName, u"registerSIPAccount");
    const QByteArray passwordUtf8 = stackString(password, u"registerSIPAccount");
    if (4 + userUtf8.size() + 1 + domainUtf8.size() >= stackStringBytes)
        throw Exception(u"[VoipEngine::registerSIPAccount] Error adding account, error = %d", -1);
    if (!m_loop)
        throw Exception(u"[VoipEngine::registerSIPAccount] Error adding account, error = %d", -1);
    m_loop->call(
        [this, domainUtf8, realmUtf8, userUtf8, passwordUtf8] {
            m_session->registration().registerAccount(domainUtf8, realmUtf8, userUtf8, passwordUtf8);
        },
        u"[VoipEngine::registerSIPAccount] Error adding account, error = %d");
}

void VoipEngine::refreshRegistration()
{
    if (m_loop)
        m_loop->call([this] {
            if (m_session)
                m_session->refreshRegistration();
        });
}

void VoipEngine::inviteCall(const QString& destination)
{
    const QByteArray uri = stackString(destination, u"inviteCall");
    if (!m_loop)
        throw Exception(QStringLiteral("[VoipEngine::inviteCall] Client is not registered"));
    // Told on the engine thread before it handles anything else: on a near server the refusal
    // of the call can arrive before inviteCall would have returned to its caller.
    m_loop->call(
        [this, uri, destination] {
            m_session->inviteCall(uri, destination);
            if (m_listener)
                m_listener->onInvitingCall(destination);
        },
        u"[VoipEngine::inviteCall] Error making call, error = %d");
}

void VoipEngine::answerCall()
{
    if (m_loop)
        m_loop->call([this] { m_session->call().answer(); });
}

void VoipEngine::hangupCall()
{
    if (m_loop && getCallState() != CallState::Idle)
        m_loop->call([this] { m_session->call().hangup(); });
}

void VoipEngine::sendDTMF(const QString& digits)
{
    if (!m_loop || getCallState() != CallState::Connected)
        return;
    const QByteArray utf8 = wideToUtf8(digits, stackStringBytes);
    m_loop->call([this, utf8] { m_session->call().sendDtmf(utf8); });
}

void VoipEngine::setEchoTest(bool on)
{
    if (m_loop)
        m_loop->call([this, on] { m_session->call().setEchoTest(on); });
}

void VoipEngine::getSignalLevelValue(unsigned& txLevel, unsigned& rxLevel) const
{
    txLevel = m_status.txLevel();
    rxLevel = m_status.rxLevel();
}

// Idle, the probe is the one thing that runs every second; a round trip like the last one would
// only wake the window to show the text it shows.
void VoipEngine::onPingReply(const QString&, int roundTripMs)
{
    if (!m_listener || roundTripMs == m_lastRoundTripReported)
        return;
    m_lastRoundTripReported = roundTripMs;
    m_listener->onLinkQuality(roundTripMs, formatText(u"%d ms", roundTripMs));
}
