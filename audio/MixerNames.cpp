/*
 * Translates the numeric component and control types of the mixer model into text through two
 * constant tables, one for lines and one for controls. Each lookup compares the whole number with
 * the rows in turn and takes the first match. The name functions fall back to a fixed text for a
 * number without a row, while the description lookup returns null. Nothing here changes at run
 * time, so the functions can be called from any thread and in any order.
 */
#include "audio/MixerNames.h"

#include "audio/MixerTypes.h"

#include <array>

namespace {

// One row of the line table. Both texts are string literals, so the pointers handed to callers
// stay valid for the whole run and must not be freed.
struct ComponentName
{
    quint32 type;
    const char* name;
    const char* description;
};

namespace C = MixerComponent;

// The array's size is deduced from its rows, so a new type needs only a new row, but each row has
// to spell out ComponentName for the deduction to work. Order does not affect the result as long
// as no type appears twice; with a duplicate, the earlier row would win. Destinations are numbered
// from 0 and sources from 0x1000, so both kinds share one table without clashing.
constexpr std::array componentNames{
    ComponentName{
        C::dstUndefined, "MIXERLINE_COMPONENTTYPE_DST_UNDEFINED",
        "Audio line is a destination that cannot be defined by one of the standard component types."},
    ComponentName{C::dstDigital, "MIXERLINE_COMPONENTTYPE_DST_DIGITAL",
                  "Audio line is a digital destination."},
    ComponentName{C::dstLine, "MIXERLINE_COMPONENTTYPE_DST_LINE", "Audio line is a line level destination."},
    ComponentName{C::dstMonitor, "MIXERLINE_COMPONENTTYPE_DST_MONITOR",
                  "Audio line is a destination used for a monitor."},
    ComponentName{
        C::dstSpeakers, "MIXERLINE_COMPONENTTYPE_DST_SPEAKERS",
        "Audio line is an adjustable (gain and/or attenuation) destination intended to drive speakers."},
    ComponentName{
        C::dstHeadphones, "MIXERLINE_COMPONENTTYPE_DST_HEADPHONES",
        "Audio line is an adjustable (gain and/or attenuation) destination intended to drive headphones."},
    ComponentName{C::dstTelephone, "MIXERLINE_COMPONENTTYPE_DST_TELEPHONE",
                  "Audio line is a destination that will be routed to a telephone line."},
    ComponentName{
        C::dstWaveIn, "MIXERLINE_COMPONENTTYPE_DST_WAVEIN",
        "Audio line is a destination that will be the final recording source for the waveform-audio input."},
    ComponentName{C::dstVoiceIn, "MIXERLINE_COMPONENTTYPE_DST_VOICEIN",
                  "Audio line is a destination that will be the final recording source for voice input."},
    ComponentName{C::srcUndefined, "MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED",
                  "Audio line is a source that cannot be defined by one of the standard component types."},
    ComponentName{C::srcDigital, "MIXERLINE_COMPONENTTYPE_SRC_DIGITAL",
                  "Audio line is a digital input source."},
    ComponentName{C::srcLine, "MIXERLINE_COMPONENTTYPE_SRC_LINE", "Audio line is a line-level input source."},
    ComponentName{C::srcMicrophone, "MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE",
                  "Audio line is a microphone recording source."},
    ComponentName{C::srcSynthesizer, "MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER",
                  "Audio line is a source originating from the output of an internal synthesizer."},
    ComponentName{C::srcCompactDisc, "MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC",
                  "Audio line is a source originating from the output of an internal audio CD."},
    ComponentName{C::srcTelephone, "MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE",
                  "Audio line is a source originating from an incoming telephone line."},
    ComponentName{C::srcPcSpeaker, "MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER",
                  "Audio line is a source originating from the PC speaker."},
    ComponentName{
        C::srcWaveOut, "MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT",
        "Audio line is a source originating from the waveform-audio output digital-to-analog converter."},
    ComponentName{C::srcAuxiliary, "MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY",
                  "Audio line is a source originating from the auxiliary audio line."},
    ComponentName{C::srcAnalog, "MIXERLINE_COMPONENTTYPE_SRC_ANALOG",
                  "Audio line is an analog source (for example, analog output from a video-cassette tape)."},
};

// Controls have a name but no description, so their rows need a type of their own.
struct ControlName
{
    quint32 type;
    const char* name;
};

namespace T = MixerControlType;

// Searched by exact value, as related types differ only in their low digits: 0x20010000 is the
// boolean control, 0x20010001 on/off and 0x20010002 mute. Masking the number before the search
// would merge such families into one name.
constexpr std::array controlNames{
    ControlName{T::custom, "MIXERCONTROL_CONTROLTYPE_CUSTOM"},
    ControlName{T::booleanMeter, "MIXERCONTROL_CONTROLTYPE_BOOLEANMETER"},
    ControlName{T::signedMeter, "MIXERCONTROL_CONTROLTYPE_SIGNEDMETER"},
    ControlName{T::peakMeter, "MIXERCONTROL_CONTROLTYPE_PEAKMETER"},
    ControlName{T::unsignedMeter, "MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER"},
    ControlName{T::boolean, "MIXERCONTROL_CONTROLTYPE_BOOLEAN"},
    ControlName{T::onOff, "MIXERCONTROL_CONTROLTYPE_ONOFF"},
    ControlName{T::mute, "MIXERCONTROL_CONTROLTYPE_MUTE"},
    ControlName{T::mono, "MIXERCONTROL_CONTROLTYPE_MONO"},
    ControlName{T::loudness, "MIXERCONTROL_CONTROLTYPE_LOUDNESS"},
    ControlName{T::stereoEnhance, "MIXERCONTROL_CONTROLTYPE_STEREOENH"},
    ControlName{T::button, "MIXERCONTROL_CONTROLTYPE_BUTTON"},
    ControlName{T::decibels, "MIXERCONTROL_CONTROLTYPE_DECIBELS"},
    ControlName{T::signedNumber, "MIXERCONTROL_CONTROLTYPE_SIGNED"},
    ControlName{T::unsignedNumber, "MIXERCONTROL_CONTROLTYPE_UNSIGNED"},
    ControlName{T::percent, "MIXERCONTROL_CONTROLTYPE_PERCENT"},
    ControlName{T::slider, "MIXERCONTROL_CONTROLTYPE_SLIDER"},
    ControlName{T::pan, "MIXERCONTROL_CONTROLTYPE_PAN"},
    ControlName{T::qSoundPan, "MIXERCONTROL_CONTROLTYPE_QSOUNDPAN"},
    ControlName{T::fader, "MIXERCONTROL_CONTROLTYPE_FADER"},
    ControlName{T::volume, "MIXERCONTROL_CONTROLTYPE_VOLUME"},
    ControlName{T::bass, "MIXERCONTROL_CONTROLTYPE_BASS"},
    ControlName{T::treble, "MIXERCONTROL_CONTROLTYPE_TREBLE"},
    ControlName{T::equalizer, "MIXERCONTROL_CONTROLTYPE_EQUALIZER"},
    ControlName{T::singleSelect, "MIXERCONTROL_CONTROLTYPE_SINGLESELECT"},
    ControlName{T::mux, "MIXERCONTROL_CONTROLTYPE_MUX"},
    ControlName{T::multipleSelect, "MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT"},
    ControlName{T::mixer, "MIXERCONTROL_CONTROLTYPE_MIXER"},
    ControlName{T::microTime, "MIXERCONTROL_CONTROLTYPE_MICROTIME"},
    ControlName{T::milliTime, "MIXERCONTROL_CONTROLTYPE_MILLITIME"},
};

// Shared by the name and description lookups, so both agree on which types are known. The result
// points into the constant table and needs no release; 0x1003 finds the microphone row, while 9,
// which lies between the last destination and the first source, finds none.
const ComponentName* findComponent(quint32 type)
{
    // Iterates by reference because the address of the row itself is returned; a copy would be
    // gone after the loop.
    for (const auto& entry : componentNames)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

} // namespace

// Never returns null, so the result can go straight into a log line. Zero is a known type, the
// undefined destination, so a MixerLineInfo left at its defaults gets that name and not the
// fallback text.
const char* componentTypeName(quint32 componentType)
{
    const ComponentName* entry = findComponent(componentType);
    return entry ? entry->name : "---- UNKNOWN LINE TYPE ----";
}

const char* componentTypeDescription(quint32 componentType)
{
    const ComponentName* entry = findComponent(componentType);
    // Unlike the name lookup there is no substitute text: callers must check for null before using
    // the result as a string.
    return entry ? entry->description : nullptr;
}

// Searches its table directly, since no other function needs the row. As with lines, zero is a
// known type, so a default MixerControlInfo is named as the custom control.
const char* controlTypeName(quint32 controlType)
{
    for (const auto& entry : controlNames)
        if (entry.type == controlType)
            return entry.name;
    // Reached for any number without a row, such as 0x20010006, even though its upper digits match
    // those of the boolean family.
    return "---- UNKNOWN CONTROL TYPE ----";
}
