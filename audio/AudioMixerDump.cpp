// logAudioMixers: the mixer inventory that support reads in the log.

#include "app/Log.h"
#include "audio/AudioMixer.h"
#include "audio/MixerNames.h"

namespace {

// Controls are indented by two tabs under destination and source lines alike; only the indent of
// the line descriptions differs between the two.
const QString controlIndent = QStringLiteral("\t\t");

// clang-format off
constexpr const char* deviceLine = "\n\n=================================================================================\n";
constexpr const char* starLine1 = "\n***************************************************************************************************\n";
constexpr const char* destinationTitle = "** Destination line. Index = %d  *******************************************************************\n";
// A box takes three logRaw calls: the first rule begins with a newline to leave a blank line,
// while the title ends with its own newline, so this rule sits directly beneath it.
constexpr const char* starLine2 = "***************************************************************************************************\n";
constexpr const char* sourceLine1 = "\n\t======================================================================================\n";
// The source boxes start each line with one tab, matching the indent describeDevice passes to
// describeLine for sources.
constexpr const char* sourceTitle = "\t== Source line. Index = %d ===========================================================\n";
constexpr const char* sourceLine2 = "\t======================================================================================\n";
// clang-format on

QByteArray narrow(const QString& text)
{
    // UTF-8 keeps device and line names with characters outside ASCII intact.
    return text.toUtf8();
}

// Each result, the fallback included, ends with a newline, because describeLine has logged the
// number and a dash without ending the line. The result is passed to logRaw as the format itself,
// so a text added here must not contain a percent sign.
const char* targetTypeName(quint32 targetType)
{
    switch (targetType) {
    case MixerTarget::waveOut:
        return "MIXERLINE_TARGETTYPE_WAVEOUT\n";
    case MixerTarget::waveIn:
        return "MIXERLINE_TARGETTYPE_WAVEIN\n";
    case MixerTarget::midiOut:
        return "MIXERLINE_TARGETTYPE_MIDIOUT\n";
    case MixerTarget::midiIn:
        return "MIXERLINE_TARGETTYPE_MIDIIN\n";
    case MixerTarget::aux:
        return "MIXERLINE_TARGETTYPE_AUX\n";
    default:
        return "\n";
    }
}

// Logs one line's own data, for destinations and sources alike; the caller sets the depth through
// `indent` and logs the controls afterwards with describeControls.
void describeLine(const MixerLineInfo& line, const QString& indent)
{
    logRaw("%s -----------------------------------------------------------------------\n", indent);
    logRaw("%s Line type :", indent);
    // A null description means that the component type has no entry. The type name is then left
    // out too, and the bare newline only finishes the "Line type" row begun above.
    if (const char* description = componentTypeDescription(line.componentType)) {
        logRaw("%s %S\n", indent, componentTypeName(line.componentType));
        logRaw("%s -----------------------------------------------------------------------\n", indent);
        logRaw("%s %S\n", indent, description);
    } else {
        logRaw("\n");
    }
    logRaw("%s Name: %S\n", indent, narrow(line.name));
    logRaw("%s Short Name: %S\n\n", indent, narrow(line.shortName));

    // The status is compared as a whole value, not bit by bit, so a value other than these three
    // prints nothing.
    switch (line.status) {
    case MixerLineStatus::active:
        logRaw("%s Audio line is active.  signal is probably passing through the line.\n", indent);
        break;
    case MixerLineStatus::disconnected:
        logRaw("%s Audio line is disconnected.\n", indent);
        break;
    case MixerLineStatus::source:
        logRaw("%s Audio line is an audio source line associated with a single audio destination line.\n",
               indent);
        break;
    default:
        break;
    }

    // A line without a target skips the whole block, so its empty target name and zero ids do not
    // clutter the log.
    if (line.targetType != MixerTarget::undefined) {
        logRaw("%s     Target type: %lu --    ", indent, line.targetType);
        logRaw(targetTypeName(line.targetType));
        logRaw("%s     Target name: %S\n", indent, narrow(line.targetName));
        logRaw(
            "%s     Manufacturer and product IDs: %u -- %u (see mmreg.h or help subject: \"Manufacturer and "
            "Product Identifiers\")\n\n",
            indent, line.targetManufacturerId, line.targetProductId);
    }
    // The count of sources is printed for destination types only, chosen by a range check on the
    // type. A destination type added outside that range would lose this row.
    if (line.componentType >= MixerComponent::dstDigital && line.componentType <= MixerComponent::dstVoiceIn)
        logRaw("%s Number of source lines associated with destination line: %lu\n", indent, line.connections);
    logRaw("%s Number of channels: %lu\n", indent, line.channels);
    logRaw("%s Number of controls: %lu\n", indent, line.controls);
    // This heading announces what describeControls logs next, so describeControls has to be called
    // right after describeLine with the same line.
    if (line.controls > 0)
        logRaw("%s List of controls follows:\n", indent);
}

// Logs one control: its names, its range in the form its units call for, its flags, and then the
// item names, which need another query to the backend. `line` is needed only for its channel
// count.
void describeControl(MixerBackend& backend, MixerHandle mixer, const MixerLineInfo& line,
                     const MixerControlInfo& control)
{
    const QString& indent = controlIndent;
    logRaw("\n%s   ---------------------------- Control ----------------------------\n", indent);
    logRaw("%s     Control type:\t%s\n", indent, QString::fromLatin1(controlTypeName(control.controlType)));
    logRaw("%s   -----------------------------------------------------------------\n", indent);
    logRaw("%s     Short Name: %S\n", indent, narrow(control.shortName));
    logRaw("%s     Name: %S\n", indent, narrow(control.name));

    // The units part of the control type decides how the bounds are read. The same 32 bits, all
    // set, print as -1 through the signed cast and as 4294967295 through the unsigned one. Custom
    // controls get no bounds at all.
    switch (control.controlType & MixerControlType::unitsMask) {
    case MixerControlType::unitsCustom:
        logRaw("%s     Custom control\n", indent);
        break;
    case MixerControlType::unitsBoolean:
    case MixerControlType::unitsSigned:
    case MixerControlType::unitsPercent:
        logRaw("%s     - Min: %ld\n", indent, static_cast<qint32>(control.minimum));
        logRaw("%s     - Max: %ld\n", indent, static_cast<qint32>(control.maximum));
        break;
    case MixerControlType::unitsUnsigned:
    case MixerControlType::unitsDecibels:
        logRaw("%s     - Min: %lu\n", indent, static_cast<quint32>(control.minimum));
        logRaw("%s     - Max: %lu\n", indent, static_cast<quint32>(control.maximum));
        break;
    default:
        break;
    }

    logRaw("%s     - Steps: %lu\n", indent, control.steps);
    logRaw("%s     Status and support flags:\n", indent);
    if (control.flags & MixerControlFlag::uniform)
        logRaw("%s         - Uniform control\n", indent);
    if (control.flags & MixerControlFlag::disabled)
        logRaw("%s         - Control is disabled\n", indent);
    if (control.flags & MixerControlFlag::multiple) {
        logRaw("%s         - Multiple control. The control has two or more possible settings.\n", indent);
        logRaw("%s             Number of items per channel: %d\n", indent, control.multipleItems);
    }

    // The item count, not the `multiple` flag, decides whether names are queried, so a zero count
    // never reaches the backend as a request for no entries.
    if (control.multipleItems == 0)
        return;
    // A uniform control has one set of items for all channels; otherwise every channel has its
    // own. With 4 items on a line of 2 channels, the request is for 4 names when uniform and for 8
    // when not.
    const quint32 channels = (control.flags & MixerControlFlag::uniform) ? 1 : line.channels;
    const MixerResult<QStringList> items =
        backend.controlItemNames(mixer, control.controlId, control.multipleItems * channels);
    if (!items.ok())
        return;
    // The index runs on through the channels: with 4 items on each of 2 channels, items 4 to 7 are
    // those of the second channel.
    for (qsizetype i = 0; i < items.value.size(); ++i) {
        logRaw("%s              -------------- Item %d -------------\n", indent, i);
        logRaw("%s              Name: %S\n", indent, narrow(items.value[i]));
    }
}

// Queries the controls by line id and logs each one. A line that reports no controls is not
// queried, and a failed query logs nothing, which leaves the heading from describeLine without
// entries.
void describeControls(MixerBackend& backend, MixerHandle mixer, const MixerLineInfo& line)
{
    if (line.controls == 0)
        return;
    const MixerResult<MixerControlList> controls = backend.lineControls(mixer, line.lineId);
    if (!controls.ok())
        return;
    for (const auto& control : controls.value)
        describeControl(backend, mixer, line, control);
}

// Walks one open device: its capabilities, then each destination line with its controls, then the
// sources feeding that destination. It neither opens nor closes the handle; logAudioMixers does
// both.
void describeDevice(MixerBackend& backend, MixerHandle mixer)
{
    // The capabilities supply the destination count for the loop below, so without them there is
    // nothing to walk and the device is left out of the log.
    const MixerResult<MixerDeviceCaps> caps = backend.deviceCaps(mixer);
    if (!caps.ok())
        return;
    logRaw(deviceLine);
    logRaw("Name of device: %S\n", narrow(caps.value.productName));
    logRaw("Number of destination lines: %d\n\n", caps.value.destinationCount);
    logRaw("\nPay particular attention to the \"Line type\" and \"Control type\" lines.\n"
           "You will pass these to the Init() functions of the various CMixerBase-derived classes\n"
           "to specify which type of control you want to use.\n");

    for (quint32 d = 0; d < caps.value.destinationCount; ++d) {
        // A destination that cannot be read is skipped together with its sources, but `d` still
        // advances, so the logged indexes remain the backend's own.
        const MixerResult<MixerLineInfo> destination = backend.destination(mixer, d);
        if (!destination.ok())
            continue;
        logRaw(starLine1);
        logRaw(destinationTitle, d);
        logRaw(starLine2);
        describeLine(destination.value, QString());
        describeControls(backend, mixer, destination.value);

        // Sources are addressed by the pair of destination index and source index, and `s` starts
        // again at 0 under each destination. The limit comes from the destination's own
        // `connections`.
        for (quint32 s = 0; s < destination.value.connections; ++s) {
            const MixerResult<MixerLineInfo> source = backend.source(mixer, d, s);
            if (!source.ok())
                continue;
            logRaw(sourceLine1);
            logRaw(sourceTitle, s);
            logRaw(sourceLine2);
            describeLine(source.value, QStringLiteral("\t"));
            describeControls(backend, mixer, source.value);
        }
    }
}

} // namespace

void logAudioMixers(MixerBackend& backend)
{
    const quint32 count = backend.deviceCount();
    // No devices is logged as an error, and nothing is opened.
    if (count == 0) {
        logError(u"No mixer device present");
        return;
    }
    logInfo(u"AudioMixers count = %d", count);
    for (quint32 id = 0; id < count; ++id) {
        // The empty notifier means no callbacks are registered for these handles: the inventory
        // reads each device once and does not follow changes.
        const MixerResult<MixerHandle> opened = backend.open(id, MixerNotifier{});
        // A device that will not open ends the whole inventory, whereas an unreadable line is
        // merely skipped. Nothing stays open, since each earlier handle was closed before the next
        // device was tried.
        if (!opened.ok()) {
            logError(u"Could not open mixer device %d", id);
            return;
        }
        describeDevice(backend, opened.value);
        // describeDevice returns here even when it could not read the capabilities, so the handle
        // is closed in that case as well.
        backend.close(opened.value);
    }
}

void logAudioMixers()
{
    // The local pointer keeps the backend alive until the last device has been logged and closed.
    const std::shared_ptr<MixerBackend> backend = createSystemMixerBackend();
    logAudioMixers(*backend);
}
