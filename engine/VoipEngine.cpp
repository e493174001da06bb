#include "engine/VoipEngine.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "app/TextConversion.h"
#include "engine/EngineLoop.h"
#include "engine/EngineSession.h"
#include "engine/LinphoneRef.h"
#include "engine/NetworkChangeWatch.h"
#include "engine/SoundServerWatcher.h"
#include "engine/WakeWatch.h"

#include <BuildSettings.h>
#include <QDateTime>
#include <algorithm>
#include <linphone/core.h>
#include <linphone/logging.h>
#include <mutex>

namespace {

// The UTF-8 buffers the stack's strings were written against hold 255 bytes with their zero.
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
    , m_deviceChoice(m_options.deviceChoiceFile)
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
        m_soundServer.reset();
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
        const std::chrono::milliseconds settling = followSoundServerOnceSettled();
        const std::chrono::milliseconds wait = std::min(m_session->iterate(), settling);
        const int socket = m_session->sipSocket();
        // Without the stack's socket to wake on, only the rhythm brings its messages in.
        return {socket >= 0 ? wait : std::min(wait, EngineSession::unwatchedPeriod), socket};
    });
    // The sound server's picture is gathered while the stack starts; its news wake the engine.
    EngineLoop* const engineThread = loop.get();
    m_soundServer = std::make_unique<SoundServerWatcher>(
        [this, engineThread] {
            m_soundServerChangedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
            m_soundServerChanged.store(true);
            engineThread->wake();
        },
        m_options.soundServerThread);
    const QString selectedId = m_selectedCodec->id;
    std::vector<QString> tableIds;
    for (const CodecInfo& codec : m_codecs)
        tableIds.push_back(codec.id);

    struct Inventory
    {
        std::vector<QString> usableCodecs;
        std::vector<EngineSession::StackDevice> devices;
    };
    const Inventory inventory = [&] {
        try {
            return loop->callAndWait([&] {
                m_session = std::make_unique<EngineSession>(*this);
                try {
                    Inventory result{m_session->usableCodecIds(tableIds), m_session->devices()};
                    return result;
                } catch (...) {
                    m_session.reset();
                    throw;
                }
            });
        } catch (...) {
            m_soundServer.reset(); // it wakes the engine thread, which ends here
            throw;
        }
    }();
    m_loop = std::move(loop);

    try {
        // The table keeps the rows the stack can use, in table order.
        std::vector<CodecInfo> codecs;
        for (const CodecInfo& codec : m_codecs)
            if (std::find(inventory.usableCodecs.begin(), inventory.usableCodecs.end(), codec.id) !=
                inventory.usableCodecs.end())
                codecs.push_back(codec);
        if (codecs.empty())
            throw Exception(u"[VoipEngine::setPreferredCodec] Error setting codec priority, error = %d", -1);
        m_codecs = std::move(codecs);
        m_selectedCodec = &m_codecs.front();
        for (const CodecInfo& codec : m_codecs)
            if (codec.id == selectedId)
                m_selectedCodec = &codec;
        setPreferredCodec(m_selectedCodec);

        int index = 0;
        for (const EngineSession::StackDevice& device : inventory.devices) {
            logInfo(u"id = %d name=%S  driver=%S  input_count=%d  output_count=%d", index,
                    device.name.toUtf8(), device.driver, device.canRecord ? 1 : 0, device.canPlay ? 1 : 0);
            ++index;
        }
        m_soundServer->waitForSnapshot(std::chrono::seconds(2));
        m_loop->callAndWait([this] { selectStartDevices(); });

        if (m_options.startProbe) {
            m_probe.setHost(probeHost);
            m_probe.setInterval(1000);
            m_probe.start(false, Thread::waitForever);
        }
        watchSystem();
    } catch (...) {
        m_loop->callAndWait([this] { m_session.reset(); });
        m_soundServer.reset();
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
    m_loop->call([this, id] { m_session->setPreferredCodec(id); },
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
    m_loop->call([this, capture, playback] { useDevices(capture, playback); },
                 u"[VoipEngine::setAudioDevices] Error setting audio devices error = %d");
    if (!m_options.rememberDevices)
        return;
    const SoundServerWatcher::Snapshot server = m_soundServer->snapshot();
    AudioDeviceChoice::Choice choice;
    choice.capture.description = m_devices.nameOf(capture);
    choice.capture.name = server.nameOf(server.sources, choice.capture.description);
    choice.playback.description = m_devices.nameOf(playback);
    choice.playback.name = server.nameOf(server.sinks, choice.playback.description);
    m_deviceChoice.store(choice);
}

void VoipEngine::getAudioDevices(AudioDevice& capture, AudioDevice& playback)
{
    if (!m_loop)
        throw Exception(u"[VoipEngine::getAudioDevices] Error gettting audio devices error = %d", -1);
    const auto [captureId, playbackId] =
        m_loop->call([this] { return m_session->devicesInUse(); },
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

// Engine thread. The customer's remembered devices, else the sound server's defaults, else the
// first listed.
void VoipEngine::selectStartDevices()
{
    // From here on every change is followed; the picture taken now is current.
    m_soundServerChanged.store(false);
    m_followingSoundServer = true;
    m_devices.update(m_session->devices());
    const SoundServerWatcher::Snapshot server = m_soundServer->snapshot();
    // On a busy machine the stack's first look can miss devices the server has: look once more.
    const auto listed = [](const std::vector<AudioDevice>& devices, const QString& name) {
        return std::any_of(devices.begin(), devices.end(),
                           [&](const AudioDevice& d) { return d.name == name; });
    };
    const auto missing = [&](const std::vector<SoundServerWatcher::Device>& present,
                             const std::vector<AudioDevice>& devices) {
        return std::any_of(present.begin(), present.end(), [&](const SoundServerWatcher::Device& d) {
            return !listed(devices, d.description);
        });
    };
    if (missing(server.sinks, m_devices.playback()) || missing(server.sources, m_devices.capture())) {
        logInfo(u"[VoipEngine] The SIP stack does not list every sound device yet; listing them again");
        m_session->reloadDevices();
        m_devices.update(m_session->devices());
    }
    const AudioDeviceChoice::Choice remembered =
        m_options.rememberDevices ? m_deviceChoice.load() : AudioDeviceChoice::Choice{};
    // By the server's stable name where it gives one: a device of that name that is gone leaves
    // the default in use, even if another has taken its description.
    const auto wanted = [&](const AudioDeviceChoice::Device& device,
                            const std::vector<SoundServerWatcher::Device>& present) {
        if (server.connected && !device.name.isEmpty())
            return server.descriptionOf(present, device.name);
        return device.description;
    };
    const QString capture = wanted(remembered.capture, server.sources);
    const QString playback = wanted(remembered.playback, server.sinks);
    if ((!remembered.capture.isEmpty() && capture.isEmpty()) ||
        (!remembered.playback.isEmpty() && playback.isEmpty()))
        logInfo(
            u"The remembered sound device is not present (capture '%s', playback '%s'); the default is used",
            remembered.capture.description, remembered.playback.description);
    useServerDefaults(capture, playback);
}

// Engine thread: the preferred devices where listed, else the sound server's defaults.
void VoipEngine::useServerDefaults(const QString& capturePreferred, const QString& playbackPreferred)
{
    const SoundServerWatcher::Snapshot server = m_soundServer->snapshot();
    const AudioDevice capture = SoundDeviceCatalog::pick(
        m_devices.capture(), capturePreferred, server.descriptionOf(server.sources, server.defaultSource));
    const AudioDevice playback = SoundDeviceCatalog::pick(
        m_devices.playback(), playbackPreferred, server.descriptionOf(server.sinks, server.defaultSink));
    if (capture.id < 0 || playback.id < 0)
        return; // no sound server devices: the stack keeps its own
    const QByteArray captureId = m_devices.stackIdOf(capture.id, true);
    const QByteArray playbackId = m_devices.stackIdOf(playback.id, false);
    if (m_session->devicesInUse() == std::pair{captureId, playbackId})
        return; // nothing to move: a running call keeps its streams
    try {
        useDevices(captureId, playbackId);
    } catch (const Exception&) {
        // Logged when made; the stack keeps what it has.
    }
}

// Engine thread. The stack takes the devices for what it opens from now on; what already plays or
// records (a call, the echo test, a tone) is moved by the sound server, as the stack cannot move
// a running stream itself.
void VoipEngine::useDevices(const QByteArray& captureId, const QByteArray& playbackId)
{
    m_session->setAudioDevices(captureId, playbackId);
    const SoundServerWatcher::Snapshot server = m_soundServer->snapshot();
    m_soundServer->moveOurStreams(server.nameOf(server.sinks, m_devices.nameOf(playbackId)),
                                  server.nameOf(server.sources, m_devices.nameOf(captureId)));
}

// Engine thread. The sound server's news come in bursts (a card's sink and then its source, every
// device when the server goes away); the stack's PulseAudio driver can hang for good when it
// reloads in the middle of such a burst, so the devices are reloaded once the news have been
// quiet for a moment. Returns how long until the pending news are due.
std::chrono::milliseconds VoipEngine::followSoundServerOnceSettled()
{
    constexpr std::chrono::milliseconds nothingPending{std::chrono::hours(1)};
    if (!m_followingSoundServer)
        return nothingPending;
    if (m_soundServerChanged.exchange(false)) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point changedAt{Clock::duration(m_soundServerChangedAt.load())};
        const Clock::duration quietFor = Clock::now() - changedAt;
        if (quietFor < soundServerSettle) {
            m_soundServerChanged.store(true);
            return std::chrono::ceil<std::chrono::milliseconds>(soundServerSettle - quietFor);
        }
        followSoundServer();
    } else if (m_reconnectSoundServer && m_session->soundIdle()) {
        followSoundServer();
    }
    return nothingPending;
}

// Engine thread: a card came or went, or the sound server went away or came back.
void VoipEngine::followSoundServer()
{
    const auto [captureBefore, playbackBefore] = m_session->devicesInUse();
    const auto listedNow = [this](const QByteArray& stackId, bool capture) {
        return !stackId.isEmpty() && !m_devices.stackIdOf(m_devices.idOf(stackId), capture).isEmpty();
    };
    const bool captureWasListed = listedNow(captureBefore, true);
    const bool playbackWasListed = listedNow(playbackBefore, false);
    m_session->reloadDevices();
    m_devices.update(m_session->devices());
    // The sound server is back but the stack's connection to it died with the old one.
    m_reconnectSoundServer =
        m_devices.playback().empty() && m_devices.capture().empty() && m_soundServer->snapshot().connected;
    if (m_reconnectSoundServer && m_session->reconnectSoundServer()) {
        m_reconnectSoundServer = false;
        m_devices.update(m_session->devices());
    } else if (m_reconnectSoundServer) {
        logInfo(u"[VoipEngine] The sound server is back; the SIP stack uses it again once the call ends");
    }
    const bool captureLost = captureWasListed && !listedNow(captureBefore, true);
    const bool playbackLost = playbackWasListed && !listedNow(playbackBefore, false);
    const auto nameOf = [this](const QByteArray& stackId) { return m_devices.nameOf(stackId); };
    QString lost;
    if (playbackLost)
        lost = nameOf(playbackBefore);
    else if (captureLost)
        lost = nameOf(captureBefore);
    if (!lost.isEmpty())
        logInfo(u"[VoipEngine] The sound device in use is gone: '%s'; the sound server's default is used",
                lost);
    // What stays present stays in use; what went is replaced by the server's default.
    useServerDefaults(captureLost || !listedNow(captureBefore, true) ? QString() : nameOf(captureBefore),
                      playbackLost || !listedNow(playbackBefore, false) ? QString() : nameOf(playbackBefore));
    if (m_listener)
        m_listener->onSoundDevicesChanged(lost);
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
    m_registered.store(false);
    m_loop->call(
        [this, domainUtf8, realmUtf8, userUtf8, passwordUtf8] {
            m_session->registerAccount(domainUtf8, realmUtf8, userUtf8, passwordUtf8);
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
        m_loop->call([this] { m_session->answerCall(); });
}

void VoipEngine::hangupCall()
{
    if (m_loop && getCallState() != CallState::Idle)
        m_loop->call([this] { m_session->hangupCall(); });
}

void VoipEngine::sendDTMF(const QString& digits)
{
    if (!m_loop || getCallState() != CallState::Connected)
        return;
    const QByteArray utf8 = wideToUtf8(digits, stackStringBytes);
    m_loop->call([this, utf8] { m_session->sendDtmf(utf8); });
}

void VoipEngine::setEchoTest(bool on)
{
    m_echoTest.store(on);
    if (m_loop)
        m_loop->call([this, on] { m_session->setEchoTest(on); });
}

void VoipEngine::getSignalLevelValue(unsigned& txLevel, unsigned& rxLevel) const
{
    txLevel = m_txLevel.load(std::memory_order_relaxed);
    rxLevel = m_rxLevel.load(std::memory_order_relaxed);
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
