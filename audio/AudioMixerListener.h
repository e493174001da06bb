#pragma once

#include <QtGlobal>

// What AudioMixer reports when a control changes, on the thread of the window that was given to
// AudioMixer::init. The mixer never deletes its listener.
class AudioMixerListener
{
public:
    virtual void onMasterVolumeChanged(quint32 value) = 0; // 0 to 65535
    virtual void onMicVolumeChanged(quint32 value) = 0;    // 0 to 65535
    virtual void onMicBoostChanged(qint32 on) = 0;         // non-zero: on
    // A device in use lost its controls, or got them back: which controls are available (and
    // their values) is to be read again.
    virtual void onMixerControlsChanged() {}

protected:
    ~AudioMixerListener() = default;
};
