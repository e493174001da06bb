#pragma once

#include "audio/AudioMixerListener.h"
#include "audio/MixerBackend.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

// The sound card's mixer controls behind the main window's speaker and microphone sliders and its
// boost check box: finds the playback device's master volume, the capture device's microphone
// volume and a microphone boost switch, reads and writes them, and reports changes made elsewhere
// to its listener. Every operation runs on the window's thread; failures raise Exception, whose
// message is already in the log.
class AudioMixer
{
public:
    explicit AudioMixer(AudioMixerListener* listener,
                        std::shared_ptr<MixerBackend> backend = createSystemMixerBackend());
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // (Re)selects the devices by the engine's device names and finds the three controls. Changes
    // reach the listener on notifyWindow's thread (none when it is null). Raises only when there
    // is no mixer device at all.
    void init(const QString& captureDeviceName, QObject* notifyWindow, const QString& playbackDeviceName);
    // Binds an initialised mixer to other devices, by the engine's device names, whenever the
    // devices in use change (a choice in the settings, a card that came or went, the desktop's new
    // default). Bound to them already, it does nothing; otherwise the listener is told that the
    // controls changed and then the new devices' values. Raises nothing: a device that is missing
    // now is looked for again when devices arrive.
    void rebind(const QString& captureDeviceName, const QString& playbackDeviceName);
    void close();

    quint32 getMasterVolumeControl();
    quint32 getMicRecordControl();
    quint32 getMicBoostControl();
    quint32 getControl(const std::optional<QString>& sourceNameFilter, quint32 destinationType,
                       MixerHandle mixer, quint32 controlType,
                       const std::optional<QString>& controlNameFilter, QString* sourceNameOut);

    quint32 getVolumeValue(MixerHandle mixer, quint32 controlId);
    void setVolumeValue(MixerHandle mixer, quint32 controlId, quint32 value);
    qint32 getMicBoost();
    void setMicBoost(qint32 on);

    // A control of `mixer` changed; tells the listener when it is one of the three. Returns 0:
    // the notification is always handled.
    int onControlChange(MixerHandle mixer, quint32 controlId);

    quint32 deviceCount() const { return m_deviceCount; }
    MixerHandle playbackMixer() const { return m_playbackMixer; }
    MixerHandle boostMixer() const { return m_boostMixer; }
    MixerHandle captureMixer() const { return m_captureMixer; }
    bool isBoostAvailable() const { return m_boostAvailable; }
    bool isMasterVolumeAvailable() const { return m_masterVolumeAvailable; }
    bool isMicVolumeAvailable() const { return m_micVolumeAvailable; }
    quint32 masterVolumeControlId() const { return m_masterVolumeControlId; }
    quint32 micVolumeControlId() const { return m_micVolumeControlId; }
    quint32 boostControlId() const { return m_boostControlId; }
    const QString& micSourceName() const { return m_micSourceName; }
    const QString& boostSourceName() const { return m_boostSourceName; }

private:
    MixerNotifier makeNotifier();
    // Whether the device has a playback (speakers or headphones) or a recording destination.
    bool fitsRole(MixerHandle mixer, bool playback);
    void deliverControlChange(MixerHandle mixer, quint32 controlId);
    void onMixerLost(MixerHandle mixer);
    void onDevicesArrived();
    void reportValues();

    AudioMixerListener* m_listener;
    quint32 m_deviceCount = 0;
    MixerHandle m_playbackMixer = noMixer;
    MixerHandle m_boostMixer = noMixer;
    MixerHandle m_captureMixer = noMixer;
    bool m_boostAvailable = false;
    bool m_masterVolumeAvailable = false;
    bool m_micVolumeAvailable = false;
    quint32 m_masterVolumeControlId = 0;
    quint32 m_micVolumeControlId = 0;
    quint32 m_boostControlId = 0;
    QString m_micSourceName;
    QString m_boostSourceName;

    std::shared_ptr<MixerBackend> m_backend;
    // Notifications from the backend's thread are queued to this object; destroying it drops
    // those still waiting.
    std::unique_ptr<QObject> m_context;
    // What the last init was asked, to search again when a lost device comes back.
    QString m_captureDeviceName;
    QString m_playbackDeviceName;
    QPointer<QObject> m_notifyWindow;
    bool m_initialised = false;
    bool m_playbackLost = false; // the device was lost while open and has not come back
    bool m_captureLost = false;
};

// Writes every mixer device, its lines and controls to the log, for support.
void logAudioMixers();
void logAudioMixers(MixerBackend& backend);
