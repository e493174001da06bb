#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

// The mixer model that AudioMixer searches: devices, destination and source lines, controls.
// Component types, control types, flags and error codes keep the values of the multimedia mixer
// interface the program was first written against, so that logs read the same everywhere.

// An open mixer device. Handles are never reused, so a late notification for a closed or lost
// device can never be taken for a newer one.
using MixerHandle = quint64;
inline constexpr MixerHandle noMixer = 0;

namespace MixerComponent {
inline constexpr quint32 dstUndefined = 0;
inline constexpr quint32 dstDigital = 1;
inline constexpr quint32 dstLine = 2;
inline constexpr quint32 dstMonitor = 3;
inline constexpr quint32 dstSpeakers = 4;
inline constexpr quint32 dstHeadphones = 5;
inline constexpr quint32 dstTelephone = 6;
inline constexpr quint32 dstWaveIn = 7;
inline constexpr quint32 dstVoiceIn = 8;
inline constexpr quint32 srcUndefined = 0x1000;
inline constexpr quint32 srcDigital = 0x1001;
inline constexpr quint32 srcLine = 0x1002;
inline constexpr quint32 srcMicrophone = 0x1003;
inline constexpr quint32 srcSynthesizer = 0x1004;
inline constexpr quint32 srcCompactDisc = 0x1005;
inline constexpr quint32 srcTelephone = 0x1006;
inline constexpr quint32 srcPcSpeaker = 0x1007;
inline constexpr quint32 srcWaveOut = 0x1008;
inline constexpr quint32 srcAuxiliary = 0x1009;
inline constexpr quint32 srcAnalog = 0x100A;
} // namespace MixerComponent

namespace MixerControlType {
inline constexpr quint32 custom = 0x00000000;
inline constexpr quint32 booleanMeter = 0x10010000;
inline constexpr quint32 signedMeter = 0x10020000;
inline constexpr quint32 peakMeter = 0x10020001;
inline constexpr quint32 unsignedMeter = 0x10030000;
inline constexpr quint32 boolean = 0x20010000;
inline constexpr quint32 onOff = 0x20010001;
inline constexpr quint32 mute = 0x20010002;
inline constexpr quint32 mono = 0x20010003;
inline constexpr quint32 loudness = 0x20010004;
inline constexpr quint32 stereoEnhance = 0x20010005;
inline constexpr quint32 bassBoost = 0x20012277;
inline constexpr quint32 button = 0x21010000;
inline constexpr quint32 decibels = 0x30040000;
inline constexpr quint32 signedNumber = 0x30020000;
inline constexpr quint32 unsignedNumber = 0x30030000;
inline constexpr quint32 percent = 0x30050000;
inline constexpr quint32 slider = 0x40020000;
inline constexpr quint32 pan = 0x40020001;
inline constexpr quint32 qSoundPan = 0x40020002;
inline constexpr quint32 fader = 0x50030000;
inline constexpr quint32 volume = 0x50030001;
inline constexpr quint32 bass = 0x50030002;
inline constexpr quint32 treble = 0x50030003;
inline constexpr quint32 equalizer = 0x50030004;
inline constexpr quint32 singleSelect = 0x70010000;
inline constexpr quint32 mux = 0x70010001;
inline constexpr quint32 multipleSelect = 0x71010000;
inline constexpr quint32 mixer = 0x71010001;
inline constexpr quint32 microTime = 0x60030000;
inline constexpr quint32 milliTime = 0x61030000;

inline constexpr quint32 unitsMask = 0x00FF0000;
inline constexpr quint32 unitsCustom = 0x00000000;
inline constexpr quint32 unitsBoolean = 0x00010000;
inline constexpr quint32 unitsSigned = 0x00020000;
inline constexpr quint32 unitsUnsigned = 0x00030000;
inline constexpr quint32 unitsDecibels = 0x00040000;
inline constexpr quint32 unitsPercent = 0x00050000;
} // namespace MixerControlType

namespace MixerLineStatus {
inline constexpr quint32 active = 0x00000001;
inline constexpr quint32 disconnected = 0x00008000;
inline constexpr quint32 source = 0x80000000;
} // namespace MixerLineStatus

namespace MixerControlFlag {
inline constexpr quint32 uniform = 0x00000001;
inline constexpr quint32 multiple = 0x00000002;
inline constexpr quint32 disabled = 0x80000000;
} // namespace MixerControlFlag

namespace MixerTarget {
inline constexpr quint32 undefined = 0;
inline constexpr quint32 waveOut = 1;
inline constexpr quint32 waveIn = 2;
inline constexpr quint32 midiOut = 3;
inline constexpr quint32 midiIn = 4;
inline constexpr quint32 aux = 5;
} // namespace MixerTarget

// Result codes of the mixer calls; 0 is success.
namespace MixerError {
inline constexpr int none = 0;
inline constexpr int error = 1;
inline constexpr int badDeviceId = 2;
inline constexpr int invalidHandle = 5;
inline constexpr int noDriver = 6;
inline constexpr int invalidLine = 1024;
inline constexpr int invalidControl = 1025;
inline constexpr int invalidValue = 1026;
} // namespace MixerError

// Longest names the model hands out, in characters.
inline constexpr qsizetype mixerLineNameChars = 63;
inline constexpr qsizetype mixerShortNameChars = 15;

struct MixerDeviceCaps
{
    quint16 manufacturerId = 0;
    quint16 productId = 0;
    QString productName;
    quint32 destinationCount = 0;
};

struct MixerLineInfo
{
    quint32 destinationIndex = 0;
    quint32 sourceIndex = 0;
    quint32 lineId = 0;
    quint32 status = 0;
    quint32 componentType = 0;
    quint32 channels = 1;
    quint32 connections = 0; // sources connected to a destination
    quint32 controls = 0;
    QString shortName;
    QString name;
    quint32 targetType = MixerTarget::undefined;
    quint32 targetDeviceId = 0;
    quint16 targetManufacturerId = 0;
    quint16 targetProductId = 0;
    QString targetName;
};

struct MixerControlInfo
{
    quint32 controlId = 0;
    quint32 controlType = 0;
    quint32 flags = 0;
    quint32 multipleItems = 0;
    QString shortName;
    QString name;
    qint64 minimum = 0;
    qint64 maximum = 0;
    quint32 steps = 0;
};

// A value or the error code of the call that failed to produce it.
template <typename T> struct MixerResult
{
    int error = MixerError::none;
    T value{};

    bool ok() const { return error == MixerError::none; }
    static MixerResult failure(int code) { return MixerResult{code, T{}}; }
};

using MixerControlList = std::vector<MixerControlInfo>;
