/*
 * Picks a playback and a capture mixer device by name, finds their master volume, microphone
 * volume and microphone boost controls, and passes changed values to a listener. init() closes the
 * devices held before, keeps the matching ones and fills in the handles, control ids and
 * availability flags that the other methods read. Backend callbacks are queued to the thread of
 * m_context before they touch this state. A lost device clears its role and marks it lost; when
 * devices arrive, init() runs again with the remembered names until the control is back.
 */
#include "audio/AudioMixer.h"

#include "app/Exception.h"
#include "app/Log.h"
#include "audio/MixerNames.h"

#include <QThread>
#include <array>

namespace {

const char* microphoneTypeName()
{
    return componentTypeName(MixerComponent::srcMicrophone);
}

} // namespace

// The context object belongs to the constructing thread, so calls queued to it run in that
// thread's event loop. Qt discards those still waiting when the context is destroyed.
AudioMixer::AudioMixer(AudioMixerListener* listener, std::shared_ptr<MixerBackend> backend)
    : m_listener(listener)
    , m_backend(std::move(backend))
    , m_context(std::make_unique<QObject>())
{
    QObject* context = m_context.get();
    m_backend->setDevicesArrivedCallback([this, context] {
        QMetaObject::invokeMethod(
            context, [this] { onDevicesArrived(); }, Qt::QueuedConnection);
    });
}

// The backend is shared and can outlive this object, so the callback that captures `this` has to
// be cleared here.
AudioMixer::~AudioMixer()
{
    // Detach from the backend before the context goes: after these calls no notifier runs.
    m_backend->setDevicesArrivedCallback({});
    close();
}

// Both callbacks only queue a call with the handle copied into it. By the time the call runs, that
// handle may have been closed or replaced, so the receiving methods compare it with the current
// ones before they act.
MixerNotifier AudioMixer::makeNotifier()
{
    QObject* context = m_context.get();
    MixerNotifier notifier;
    notifier.controlChanged = [this, context](MixerHandle mixer, quint32 controlId) {
        QMetaObject::invokeMethod(
            context, [this, mixer, controlId] { deliverControlChange(mixer, controlId); },
            Qt::QueuedConnection);
    };
    notifier.deviceLost = [this, context](MixerHandle mixer) {
        QMetaObject::invokeMethod(
            context, [this, mixer] { onMixerLost(mixer); }, Qt::QueuedConnection);
    };
    return notifier;
}

// Can be called again at any time on the context's thread, as it starts by closing what is open.
// It throws only when the backend knows its devices and there are none; a device that fails to
// open is skipped, and a control that is not found just clears its availability flag.
void AudioMixer::init(const QString& captureDeviceName, QObject* notifyWindow,
                      const QString& playbackDeviceName)
{
    Q_ASSERT(!notifyWindow || notifyWindow->thread() == m_context->thread());
    logInfo(u"AudioMixer::init: captureDev = '%s'  playbackDev = '%s'", captureDeviceName,
            playbackDeviceName);
    close();
    // onDevicesArrived() passes these very members as arguments, so close() must leave the names
    // alone; the assignment to itself is then harmless.
    m_captureDeviceName = captureDeviceName;
    m_playbackDeviceName = playbackDeviceName;
    m_notifyWindow = notifyWindow;
    // Set before anything can throw: after a failed search rebind() marks the roles lost, and
    // onDevicesArrived() searches again only for an initialised mixer.
    m_initialised = true;
    m_playbackLost = false;
    m_captureLost = false;

    m_deviceCount = m_backend->deviceCount();
    logInfo(u"Number of audiomixers = %d", m_deviceCount);
    if (m_deviceCount == 0 && !m_backend->knowsDevices()) {
        // The window opens without waiting: the controls are searched when the devices arrive.
        logInfo(u"[AudioMixer::init] The sound server has not told its devices yet");
        // Marked as lost, both roles pass the check in onDevicesArrived(), which then repeats this
        // search.
        m_playbackLost = true;
        m_captureLost = true;
        return;
    }
    if (m_deviceCount == 0)
        throw Exception(
            QStringLiteral("[AudioMixer::init] Mapper for audio mixer devices does not currently exist"));

    for (quint32 id = 0; id < m_deviceCount; ++id) {
        // Without a notify window the notifier is empty, and neither control changes nor the loss
        // of this device are reported here.
        const MixerResult<MixerHandle> opened =
            m_backend->open(id, notifyWindow ? makeNotifier() : MixerNotifier{});
        if (!opened.ok()) {
            logError(u"[AudioMixer::init] mixerOpen: Can't open audio mixer, error = %d", opened.error);
            continue;
        }
        const MixerHandle mixer = opened.value;
        const MixerResult<MixerDeviceCaps> caps = m_backend->deviceCaps(mixer);
        if (!caps.ok()) {
            logError(u"[AudioMixer::init] mixerGetDevCaps: error = %d, mixerID = %d", caps.error, id);
            m_backend->close(mixer);
            continue;
        }
        // The old handles are remembered because they can be closed only after both roles have
        // been decided for this device.
        const MixerHandle previousPlayback = m_playbackMixer;
        const MixerHandle previousCapture = m_captureMixer;
        bool kept = false;
        // A later device of the same name replaces an earlier one, unless only the earlier one can
        // do the role: a laptop's built-in sink and source share their name, and the speaker must
        // stay with the sink and the microphone with the source.
        const auto takes = [this, mixer](MixerHandle current, bool playback) {
            // Example for playback with a sink and a source of the same name: if the sink comes
            // first, the source does not replace it; if the source comes first, it is taken for
            // the time being and the sink then replaces it. Of two sinks the later one wins.
            return current == noMixer || !fitsRole(current, playback) || fitsRole(mixer, playback);
        };
        if (caps.value.productName == playbackDeviceName && takes(m_playbackMixer, true)) {
            logInfo(u"Playback AudioMixer[%d] = %s", id, caps.value.productName);
            m_playbackMixer = mixer;
            kept = true;
        }
        if (caps.value.productName == captureDeviceName && takes(m_captureMixer, false)) {
            logInfo(u"Capture AudioMixer[%d] = %s", id, caps.value.productName);
            m_captureMixer = mixer;
            // A starting value only: getMicBoostControl() sets the mixer anew for each place it
            // searches.
            m_boostMixer = mixer;
            kept = true;
        }
        if (!kept) {
            m_backend->close(mixer);
            continue;
        }
        // A later device of the same name replaced an earlier one: close the earlier one unless
        // it still serves the other role.
        const auto unused = [this](MixerHandle h) {
            return h != noMixer && h != m_playbackMixer && h != m_captureMixer;
        };
        if (unused(previousPlayback))
            m_backend->close(previousPlayback);
        // When one device held both roles, both old handles are equal and the first check has
        // already closed it; the comparison prevents a second close.
        if (previousCapture != previousPlayback && unused(previousCapture))
            m_backend->close(previousCapture);
    }

    // Each control has its own try block, so a missing one leaves the others usable. The
    // microphone volume must be searched before the boost, because that search stores the line
    // name by which the boost is filtered.
    try {
        m_masterVolumeControlId = getMasterVolumeControl();
        m_masterVolumeAvailable = true;
        logInfo(u"VolumeControlID = %d", m_masterVolumeControlId);
    } catch (const Exception&) {
        m_masterVolumeAvailable = false;
    }
    try {
        m_micVolumeControlId = getMicRecordControl();
        m_micVolumeAvailable = true;
        logInfo(u"MicRecordVolumeControlID = %d, sourceLine = %s", m_micVolumeControlId, m_micSourceName);
    } catch (const Exception&) {
        m_micVolumeAvailable = false;
    }
    try {
        m_boostControlId = getMicBoostControl();
        m_boostAvailable = true;
        logInfo(u"MicBoostControlID = %d, sourceLine = %s", m_boostControlId, m_boostSourceName);
    } catch (const Exception&) {
        m_boostAvailable = false;
    }
}

// A role is judged by the destination lines the device offers, the same ones that the searches for
// the master volume and, first of all, the microphone volume start from.
bool AudioMixer::fitsRole(MixerHandle mixer, bool playback)
{
    if (playback)
        return m_backend->destinationByType(mixer, MixerComponent::dstSpeakers).ok() ||
               m_backend->destinationByType(mixer, MixerComponent::dstHeadphones).ok();
    return m_backend->destinationByType(mixer, MixerComponent::dstWaveIn).ok();
}

// One handle may serve both roles and is then closed once. m_boostMixer is a copy of one of the
// two and is never closed by itself. The names and the lost flags stay, since a later search needs
// them.
void AudioMixer::close()
{
    if (m_playbackMixer != noMixer)
        m_backend->close(m_playbackMixer);
    if (m_captureMixer != noMixer && m_captureMixer != m_playbackMixer)
        m_backend->close(m_captureMixer);
    m_playbackMixer = noMixer;
    m_boostMixer = noMixer;
    m_captureMixer = noMixer;
    m_boostAvailable = false;
    m_masterVolumeAvailable = false;
    m_micVolumeAvailable = false;
}

// Speakers are tried first and headphones second, so a failure of the first is only logged. With
// neither destination, or without a volume control on the one found, it throws and init() marks
// the master volume as unavailable.
quint32 AudioMixer::getMasterVolumeControl()
{
    if (m_playbackMixer == noMixer)
        throw Exception(
            QStringLiteral("[AudioMixer::getMasterVolumeControl] Not found playback audio mixer"));
    MixerResult<MixerLineInfo> line =
        m_backend->destinationByType(m_playbackMixer, MixerComponent::dstSpeakers);
    if (!line.ok()) {
        logError(u"[AudioMixer::getMasterVolumeControl] mixerGetLineInfo error = %d, line = %S", line.error,
                 componentTypeName(MixerComponent::dstSpeakers));
        line = m_backend->destinationByType(m_playbackMixer, MixerComponent::dstHeadphones);
        if (!line.ok())
            throw Exception(u"[AudioMixer::getMasterVolumeControl] mixerGetLineInfo error = %d, line = %S",
                            line.error, componentTypeName(MixerComponent::dstHeadphones));
    }
    // The master volume is the destination line's own control.
    const MixerResult<MixerControlInfo> control =
        m_backend->lineControl(m_playbackMixer, line.value.lineId, MixerControlType::volume);
    if (!control.ok())
        throw Exception(
            u"[AudioMixer::getMasterVolumeControl] mixerGetLineControls controlType = %S, error = %d",
            controlTypeName(MixerControlType::volume), control.error);
    return control.value.controlId;
}

// No name filter is given, so the first microphone line with controls decides. Its name goes to
// m_micSourceName for the boost search.
quint32 AudioMixer::getMicRecordControl()
{
    if (m_captureMixer == noMixer)
        throw Exception(QStringLiteral("AudioMixer::getMicRecordControl - not found capture audio mixer"));
    try {
        return getControl(std::nullopt, MixerComponent::dstWaveIn, m_captureMixer, MixerControlType::volume,
                          std::nullopt, &m_micSourceName);
    } catch (const Exception&) {
        // Some cards carry the microphone on the playback side only.
        return getControl(std::nullopt, MixerComponent::dstSpeakers, m_captureMixer, MixerControlType::volume,
                          std::nullopt, &m_micSourceName);
    }
}

// Tries up to 16 places: 2 mixers, 2 destinations, 2 names and 2 control types. The control type
// changes fastest, so "Boost" is tried as on/off and then as loudness before the second name, and
// the whole capture mixer comes before the playback mixer.
quint32 AudioMixer::getMicBoostControl()
{
    static constexpr std::array destinations{MixerComponent::dstWaveIn, MixerComponent::dstSpeakers};
    static constexpr std::array controlTypes{MixerControlType::onOff, MixerControlType::loudness};
    const std::array<QString, 2> names{QStringLiteral("Boost"), QStringLiteral("Zesílení")};
    // The microphone line's name restricts the boost to that line (empty: any line).
    const QString sourceFilter = m_micSourceName;
    for (const MixerHandle mixer : {m_captureMixer, m_playbackMixer}) {
        // Set before the search, so that on success it names the mixer the returned control id
        // belongs to.
        m_boostMixer = mixer;
        for (const quint32 destination : destinations)
            for (const QString& name : names)
                for (const quint32 controlType : controlTypes) {
                    try {
                        return getControl(sourceFilter, destination, m_boostMixer, controlType, name,
                                          &m_boostSourceName);
                    } catch (const Exception&) {
                        // Logged when made; try the next place.
                    }
                }
    }
    throw Exception(QStringLiteral("Not found Mic boost control"));
}

// Finds the destination line, then walks the source lines connected to it and returns the control
// id of the first microphone line that passes the filters. Both name filters are case-sensitive
// and ask only for a contained text. When nothing fits it throws, which the callers use to move on
// to the next place.
quint32 AudioMixer::getControl(const std::optional<QString>& sourceNameFilter, quint32 destinationType,
                               MixerHandle mixer, quint32 controlType,
                               const std::optional<QString>& controlNameFilter, QString* sourceNameOut)
{
    const MixerResult<MixerLineInfo> destination = m_backend->destinationByType(mixer, destinationType);
    if (!destination.ok())
        throw Exception(u"[AudioMixer::getControl] mixerGetLineInfo error = %d, dstLineType = %S, "
                        u"srcLineType = %S, controlType = %S",
                        destination.error, componentTypeName(destinationType), microphoneTypeName(),
                        controlTypeName(controlType));

    for (quint32 index = 0; index < destination.value.connections; ++index) {
        const MixerResult<MixerLineInfo> source =
            m_backend->source(mixer, destination.value.destinationIndex, index);
        if (!source.ok())
            continue;
        if (sourceNameFilter && !source.value.name.contains(*sourceNameFilter, Qt::CaseSensitive))
            continue;
        if (source.value.controls == 0 || source.value.componentType != MixerComponent::srcMicrophone)
            continue;
        const MixerResult<MixerControlInfo> control =
            m_backend->lineControl(mixer, source.value.lineId, controlType);
        // A line without a control of this type ends the search at this destination; later lines
        // are not looked at.
        if (!control.ok())
            throw Exception(u"[AudioMixer::getControl] mixerGetLineControls error = %d, dstLineType = %S, "
                            u"srcLineType = %S, controlType = %S",
                            control.error, componentTypeName(destinationType), microphoneTypeName(),
                            controlTypeName(controlType));
        // Stored before the control's name is checked, so a search that ends in an exception can
        // set it too. A name cut to mixerLineNameChars still works as a filter, because the full
        // name contains it.
        if (sourceNameOut)
            *sourceNameOut = source.value.name.left(mixerLineNameChars);
        // A control of the right type but another name only skips this line, unlike a missing
        // control above.
        if (controlNameFilter && !control.value.name.contains(*controlNameFilter, Qt::CaseSensitive))
            continue;
        logInfo(u"Found control name = '%s' shortName = '%s', dstLineType = %S, srcLineType = %S, "
                u"controlType = %S",
                control.value.name, control.value.shortName, componentTypeName(destinationType),
                microphoneTypeName(), controlTypeName(controlType));
        return control.value.controlId;
    }
    throw Exception(
        u"[AudioMixer::getControl] Not found audio control dstLineType=%S, srcLineType=%S, controlType: %S",
        componentTypeName(destinationType), microphoneTypeName(), controlTypeName(controlType));
}

// The value is in the backend's own scale, here and in setVolumeValue(); nothing is converted. A
// backend error becomes an exception that the caller has to handle.
quint32 AudioMixer::getVolumeValue(MixerHandle mixer, quint32 controlId)
{
    const MixerResult<quint32> value = m_backend->controlValue(mixer, controlId);
    if (!value.ok())
        throw Exception(u"[AudioMixer::getVolumeValue] mixerGetControlDetails error = %d", value.error);
    return value.value;
}

void AudioMixer::setVolumeValue(MixerHandle mixer, quint32 controlId, quint32 value)
{
    const int error = m_backend->setControlValue(mixer, controlId, value);
    if (error != MixerError::none)
        throw Exception(u"[AudioMixer::setVolumeValue] mixerSetControlDetails error = %d", error);
}

// Without a boost control the result is 0, the same as a control whose value is 0; only a failed
// read throws.
qint32 AudioMixer::getMicBoost()
{
    if (!m_boostAvailable)
        return 0;
    const MixerResult<quint32> value = m_backend->controlValue(m_boostMixer, m_boostControlId);
    if (!value.ok())
        throw Exception(u"[AudioMixer::getMicBoost] mixerGetControlDetails error = %d", value.error);
    return static_cast<qint32>(value.value);
}

// Does nothing without a boost control, so callers need not ask first. The number is passed on as
// it is, not reduced to 0 or 1: -1 would arrive as 4294967295.
void AudioMixer::setMicBoost(qint32 on)
{
    if (!m_boostAvailable)
        return;
    const int error = m_backend->setControlValue(m_boostMixer, m_boostControlId, static_cast<quint32>(on));
    if (error != MixerError::none)
        throw Exception(u"[AudioMixer::setMicBoost] mixerSetControlDetails error = %d", error);
}

// The notification carries no value, so it is read here: two quick changes of one control may both
// report the later value. The handle is compared along with the id, so an equal id on another
// device is not mistaken for this control. May throw when the read fails.
int AudioMixer::onControlChange(MixerHandle mixer, quint32 controlId)
{
    if (!m_listener)
        return 0;
    if (mixer == m_playbackMixer && controlId == m_masterVolumeControlId)
        m_listener->onMasterVolumeChanged(getVolumeValue(mixer, controlId));
    else if (mixer == m_captureMixer && controlId == m_micVolumeControlId)
        m_listener->onMicVolumeChanged(getVolumeValue(mixer, controlId));
    else if (mixer == m_boostMixer && controlId == m_boostControlId)
        m_listener->onMicBoostChanged(getMicBoost());
    return 0;
}

void AudioMixer::deliverControlChange(MixerHandle mixer, quint32 controlId)
{
    // A role without a device holds noMixer, so such a handle would otherwise match it.
    if (mixer == noMixer)
        return;
    // This runs from Qt's event loop, which exceptions must not pass through.
    try {
        onControlChange(mixer, controlId);
    } catch (const Exception&) {
        // The failed read is in the log; this one change is lost and the next one is reported.
    }
}

void AudioMixer::onMixerLost(MixerHandle mixer)
{
    if (mixer == noMixer || (mixer != m_playbackMixer && mixer != m_captureMixer))
        return; // a device this mixer no longer uses
    // Both roles are determined before any handle is reset, since one device can hold both; it is
    // then closed once and both are marked lost.
    const bool playback = mixer == m_playbackMixer;
    const bool capture = mixer == m_captureMixer;
    logError(u"[AudioMixer::onMixerLost] Audio mixer device is gone, playbackDev = '%s' (%d), captureDev = "
             u"'%s' (%d)",
             m_playbackDeviceName, static_cast<int>(playback), m_captureDeviceName,
             static_cast<int>(capture));
    m_backend->close(mixer);
    if (playback) {
        m_playbackMixer = noMixer;
        m_masterVolumeAvailable = false;
        m_playbackLost = true;
    }
    if (capture) {
        m_captureMixer = noMixer;
        m_micVolumeAvailable = false;
        m_captureLost = true;
    }
    // The boost may have been found on either mixer, so losing the playback device can take the
    // boost away while the microphone volume stays.
    if (m_boostMixer == mixer) {
        m_boostMixer = noMixer;
        m_boostAvailable = false;
    }
    if (m_listener)
        m_listener->onMixerControlsChanged();
}

void AudioMixer::onDevicesArrived()
{
    // With both roles in place an arriving device changes nothing, and the open handles are kept.
    if (!m_initialised || (!m_playbackLost && !m_captureLost))
        return;
    // init() clears both flags at its start, so their state has to be saved first.
    const bool playbackLost = m_playbackLost;
    const bool captureLost = m_captureLost;
    logInfo(u"[AudioMixer::onDevicesArrived] Mixer devices have changed, searching the controls again");
    try {
        init(m_captureDeviceName, m_notifyWindow, m_playbackDeviceName);
    } catch (const Exception&) {
        // The failed search cleared the flags; without restoring them the next arrival would be
        // ignored.
        m_playbackLost = playbackLost;
        m_captureLost = captureLost;
        return;
    }
    // A lost device that is still missing is looked for again at the next arrival.
    // A card brings its devices one by one: until the control itself is back, the search is
    // repeated at the next arrival (a same-named device that came first is not the one).
    m_playbackLost = playbackLost && !m_masterVolumeAvailable;
    // If the microphone was lost and its volume control is found again, true && !true gives false
    // and the waiting ends; if the control is still missing, true && !false keeps it going.
    m_captureLost = captureLost && !m_micVolumeAvailable;
    if (m_listener)
        m_listener->onMixerControlsChanged();
    reportValues();
}

// Switches to other devices, or searches again for the same ones while a role is lost. It does not
// throw when the search fails: the listener is told in either case and finds the controls
// unavailable.
void AudioMixer::rebind(const QString& captureDeviceName, const QString& playbackDeviceName)
{
    if (m_initialised && captureDeviceName == m_captureDeviceName &&
        playbackDeviceName == m_playbackDeviceName && !m_playbackLost && !m_captureLost)
        return;
    try {
        init(captureDeviceName, m_notifyWindow, playbackDeviceName);
    } catch (const Exception&) {
        // Logged when raised: no device at all now.
    }
    // Unlike in onDevicesArrived(), the earlier flags do not count: the names may be new, so each
    // role without its control now waits for the next arrival.
    m_playbackLost = !m_masterVolumeAvailable;
    m_captureLost = !m_micVolumeAvailable;
    if (m_listener)
        m_listener->onMixerControlsChanged();
    reportValues();
}

// Sends the current values after a new search, because the listener's earlier ones may come from
// another device. One try block covers all three, so a failed read also ends the report for those
// that follow.
void AudioMixer::reportValues()
{
    if (!m_listener)
        return;
    try {
        if (m_masterVolumeAvailable)
            m_listener->onMasterVolumeChanged(getVolumeValue(m_playbackMixer, m_masterVolumeControlId));
        if (m_micVolumeAvailable)
            m_listener->onMicVolumeChanged(getVolumeValue(m_captureMixer, m_micVolumeControlId));
        if (m_boostAvailable)
            m_listener->onMicBoostChanged(getMicBoost());
    } catch (const Exception&) {
        // Logged when made.
    }
}
