#include "engine/DevicePolicy.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "engine/EngineLoop.h"
#include "engine/EngineSession.h"
#include "engine/SoundDeviceCatalog.h"
#include "engine/VoipEngineListener.h"

#include <algorithm>
#include <utility>

namespace {

bool isListed(const std::vector<AudioDevice>& devices, const QString& name)
{
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.name == name; });
}

} // namespace

DevicePolicy::DevicePolicy(SoundDeviceCatalog& catalog, VoipEngineListener* listener,
                           std::function<void()> wakeEngine, const EngineOptions& options)
    : m_catalog(catalog)
    , m_listener(listener)
    , m_remember(options.rememberDevices)
    , m_choice(options.deviceChoiceFile)
    , m_settle(options.soundServerSettle)
    , m_firstPicture(options.soundServerFirstPicture)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    // The picture is gathered on libpulse's thread while the stack starts.
    m_server = options.soundServer ? options.soundServer : SoundServer::start();
    m_news = m_server->observeDevices(
        [this, wake = std::move(wakeEngine)](const SoundServer::Snapshot&, SoundServer::Change change) {
            m_changedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
            if (change.devices)
                m_changed.store(true);
            if (change.ourStreams)
                m_ourStreamsChanged.store(true);
            wake();
        });
}

DevicePolicy::~DevicePolicy()
{
    Q_ASSERT(EngineLoop::isEngineThread());
}

// The customer's remembered devices, else the sound server's defaults, else the first listed.
void DevicePolicy::selectStartDevices(EngineSession& session)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_server->waitForSnapshot(m_firstPicture);
    // From here on every change is followed; the picture taken now is current.
    m_changed.store(false);
    m_ourStreamsChanged.store(false);
    m_following = true;
    m_catalog.update(session.devices().inventory());
    const SoundServer::Snapshot server = m_server->snapshot();
    m_lastSeen = server;
    // On a busy machine the stack's first look can miss devices the server has: look once more.
    const auto missing = [&](const std::vector<SoundServer::Device>& present,
                             const std::vector<AudioDevice>& devices) {
        return std::any_of(present.begin(), present.end(),
                           [&](const SoundServer::Device& d) { return !isListed(devices, d.description); });
    };
    if (missing(server.sinks, m_catalog.playback()) || missing(server.sources, m_catalog.capture())) {
        logInfo(u"[VoipEngine] The SIP stack does not list every sound device yet; listing them again");
        session.devices().reload();
        m_catalog.update(session.devices().inventory());
    }
    if (m_remember)
        m_chosen = m_choice.load();
    const QString capture = presentDescription(m_chosen.capture, server.sources, server);
    const QString playback = presentDescription(m_chosen.playback, server.sinks, server);
    if ((!m_chosen.capture.isEmpty() && capture.isEmpty()) ||
        (!m_chosen.playback.isEmpty() && playback.isEmpty()))
        logInfo(
            u"The remembered sound device is not present (capture '%s', playback '%s'); the default is used",
            m_chosen.capture.description, m_chosen.playback.description);
    useServerDefaults(session, capture, playback);
}

// A side that names the device already in use is no choice: it goes on following the desktop's
// default (the settings dialog hands over both lists when the customer changed one).
void DevicePolicy::choose(EngineSession& session, const QByteArray& captureId, const QByteArray& playbackId)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    const auto [captureBefore, playbackBefore] = session.devices().inUse();
    useDevices(session, captureId, playbackId);
    if (m_listener)
        m_listener->onSoundDevicesChanged({});
    const SoundServer::Snapshot server = m_server->snapshot();
    const auto chosen = [&](const QByteArray& stackId, const std::vector<SoundServer::Device>& present) {
        AudioDeviceChoice::Device device;
        device.description = m_catalog.nameOf(stackId);
        device.name = server.nameOf(present, device.description);
        return device;
    };
    AudioDeviceChoice::Choice changed;
    if (captureId != captureBefore)
        changed.capture = chosen(captureId, server.sources);
    if (playbackId != playbackBefore)
        changed.playback = chosen(playbackId, server.sinks);
    if (changed.capture.isEmpty() && changed.playback.isEmpty())
        return;
    if (!changed.capture.isEmpty())
        m_chosen.capture = changed.capture;
    if (!changed.playback.isEmpty())
        m_chosen.playback = changed.playback;
    if (m_remember)
        m_choice.store(changed);
}

// The description of a chosen device the sound server has now; empty when it has none. By the
// server's stable name where it gave one: a device of that name that is gone is not present, even
// if another has taken its description.
QString DevicePolicy::presentDescription(const AudioDeviceChoice::Device& device,
                                         const std::vector<SoundServer::Device>& present,
                                         const SoundServer::Snapshot& server)
{
    if (device.isEmpty())
        return {};
    if (server.connected && !device.name.isEmpty())
        return server.descriptionOf(present, device.name);
    return device.description;
}

// The preferred devices where listed, else the sound server's defaults.
void DevicePolicy::useServerDefaults(EngineSession& session, const QString& capturePreferred,
                                     const QString& playbackPreferred)
{
    const SoundServer::Snapshot server = m_server->snapshot();
    const AudioDevice capture = SoundDeviceCatalog::pick(
        m_catalog.capture(), capturePreferred, server.descriptionOf(server.sources, server.defaultSource));
    const AudioDevice playback = SoundDeviceCatalog::pick(
        m_catalog.playback(), playbackPreferred, server.descriptionOf(server.sinks, server.defaultSink));
    if (capture.id < 0 || playback.id < 0)
        return; // no sound server devices: the stack keeps its own
    const QByteArray captureId = m_catalog.stackIdOf(capture.id, true);
    const QByteArray playbackId = m_catalog.stackIdOf(playback.id, false);
    if (session.devices().inUse() == std::pair{captureId, playbackId})
        return; // nothing to move: a running call keeps its streams
    try {
        useDevices(session, captureId, playbackId);
    } catch (const Exception&) {
        // Logged when made; the stack keeps what it has.
    }
}

// The stack takes the devices for what it opens from now on; what already plays or records (a
// call, the echo test, a tone) is moved by the sound server.
void DevicePolicy::useDevices(EngineSession& session, const QByteArray& captureId,
                              const QByteArray& playbackId)
{
    session.useDevices(captureId, playbackId);
    const SoundServer::Snapshot server = m_server->snapshot();
    m_server->moveOurStreams(server.nameOf(server.sinks, m_catalog.nameOf(playbackId)),
                             server.nameOf(server.sources, m_catalog.nameOf(captureId)));
}

std::chrono::milliseconds DevicePolicy::followOnceSettled(EngineSession& session)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    constexpr std::chrono::milliseconds nothingPending{std::chrono::hours(1)};
    if (!m_following)
        return nothingPending;
    const bool devicesChanged = m_changed.exchange(false);
    const bool streamsChanged = m_ourStreamsChanged.exchange(false);
    if (devicesChanged || streamsChanged) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point changedAt{Clock::duration(m_changedAt.load())};
        const Clock::duration quietFor = Clock::now() - changedAt;
        if (quietFor < m_settle) {
            if (devicesChanged)
                m_changed.store(true);
            if (streamsChanged)
                m_ourStreamsChanged.store(true);
            return std::chrono::ceil<std::chrono::milliseconds>(m_settle - quietFor);
        }
        if (devicesChanged)
            follow(session);
        followOurStreams(session);
    } else if (m_reconnect && session.isSoundIdle()) {
        follow(session);
    }
    return nothingPending;
}

// A card came or went, a default changed, or the sound server went away or came back.
void DevicePolicy::follow(EngineSession& session)
{
    const auto [captureBefore, playbackBefore] = session.devices().inUse();
    const auto listedNow = [this](const QByteArray& stackId, bool capture) {
        return !stackId.isEmpty() && !m_catalog.stackIdOf(m_catalog.idOf(stackId), capture).isEmpty();
    };
    const bool captureWasListed = listedNow(captureBefore, true);
    const bool playbackWasListed = listedNow(playbackBefore, false);
    session.devices().reload();
    m_catalog.update(session.devices().inventory());
    // The sound server is back but the stack's connection to it died with the old one.
    m_reconnect =
        m_catalog.playback().empty() && m_catalog.capture().empty() && m_server->snapshot().connected;
    if (m_reconnect && session.reconnectSoundServer()) {
        m_reconnect = false;
        m_catalog.update(session.devices().inventory());
    } else if (m_reconnect) {
        logInfo(u"[VoipEngine] The sound server is back; the SIP stack uses it again once the call ends");
    }
    const bool captureLost = captureWasListed && !listedNow(captureBefore, true);
    const bool playbackLost = playbackWasListed && !listedNow(playbackBefore, false);
    // The sound server moves the streams on its default device to its new default.
    const SoundServer::Snapshot before = std::exchange(m_lastSeen, m_server->snapshot());
    const auto followsDefault = [&](const QByteArray& stackId, const std::vector<SoundServer::Device>& was,
                                    const QByteArray& wasDefault, const QByteArray& isDefault) {
        return !wasDefault.isEmpty() && wasDefault != isDefault &&
               before.descriptionOf(was, wasDefault) == m_catalog.nameOf(stackId);
    };
    const bool captureFollows =
        followsDefault(captureBefore, before.sources, before.defaultSource, m_lastSeen.defaultSource);
    const bool playbackFollows =
        followsDefault(playbackBefore, before.sinks, before.defaultSink, m_lastSeen.defaultSink);
    const auto nameOf = [this](const QByteArray& stackId) { return m_catalog.nameOf(stackId); };
    QString lost;
    if (playbackLost)
        lost = nameOf(playbackBefore);
    else if (captureLost)
        lost = nameOf(captureBefore);
    if (!lost.isEmpty())
        logInfo(u"[VoipEngine] The sound device in use is gone: '%s'; the sound server's default is used",
                lost);
    // The customer's choice where it is present (a headset plugged in again); else what stays
    // present stays in use, and what went, or followed the default, is the server's default.
    const auto keep = [&](const QByteArray& stackId, bool capture, bool follows) {
        QString chosen = presentDescription(capture ? m_chosen.capture : m_chosen.playback,
                                            capture ? m_lastSeen.sources : m_lastSeen.sinks, m_lastSeen);
        if (!chosen.isEmpty() && isListed(capture ? m_catalog.capture() : m_catalog.playback(), chosen)) {
            if (chosen != nameOf(stackId))
                logInfo(u"[VoipEngine] The chosen sound device is present again: '%s'", chosen);
            return chosen;
        }
        return follows || !listedNow(stackId, capture) ? QString() : nameOf(stackId);
    };
    useServerDefaults(session, keep(captureBefore, true, captureFollows),
                      keep(playbackBefore, false, playbackFollows));
    if (m_listener)
        m_listener->onSoundDevicesChanged(lost);
}

// The sound server moves a running stream by itself to its new default when the desktop changes it
// (and off a device that went, which follow handles): the devices that carry our sound are then the
// devices in use, so that what the engine reports (and the mixer that binds to it) is what the
// customer hears. Moves to other devices are not taken for the customer's: they are the engine's own
// (its devices in use already) or another program's.
void DevicePolicy::followOurStreams(EngineSession& session)
{
    const SoundServer::Snapshot server = m_server->snapshot();
    if (server.movingOurStreams)
        return; // our own move is under way: its end is news again
    const auto [captureBefore, playbackBefore] = session.devices().inUse();
    const auto carrier = [&](const QByteArray& deviceName, const QByteArray& defaultName, bool capture,
                             const QByteArray& inUse) {
        if (deviceName.isEmpty() || deviceName != defaultName)
            return inUse;
        const QString description = server.descriptionOf(capture ? server.sources : server.sinks, deviceName);
        for (const AudioDevice& device : capture ? m_catalog.capture() : m_catalog.playback())
            if (device.name == description)
                return m_catalog.stackIdOf(device.id, capture);
        return inUse;
    };
    const QByteArray playback = carrier(server.sinkOfOurStreams(), server.defaultSink, false, playbackBefore);
    const QByteArray capture =
        carrier(server.sourceOfOurStreams(), server.defaultSource, true, captureBefore);
    if (std::pair{capture, playback} == std::pair{captureBefore, playbackBefore})
        return;
    logInfo(u"[VoipEngine] The sound server moved our sound to its default: capture '%S', playback '%S'",
            capture, playback);
    try {
        session.useDevices(capture, playback);
    } catch (const Exception&) {
        return; // logged when made
    }
    if (m_listener)
        m_listener->onSoundDevicesChanged({});
}
