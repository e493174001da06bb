// The mixer inventory that logAudioMixers writes to the log, on an in-memory mixer.

#include "audio/AudioMixer.h"
#include "audio/MixerTestSupport.h"
#include "support/LogFixture.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace C = MixerComponent;
namespace T = MixerControlType;

// Runs logAudioMixers against an in-memory mixer and compares what reaches the log with literal
// text. The tests add their devices to the shared backend first, call logAudioMixers once, and
// then read the log back through the LogFixture base. dumpText cuts away the log up to and
// including the count line, so the layout test can compare the rest as one string; tests that need
// the count or the error line read the raw log instead. One test pins the complete layout, the
// others what happens with no device, a device that does not open and a device without readable
// capabilities.
class AudioMixerDumpTest : public LogFixture
{
protected:
    // What follows the count line, with the log's CR LF turned back into LF.
    std::string dumpText() const
    {
        // The line ends are converted before the search, because the offsets found below are used
        // on the converted bytes and the expected literals contain plain LF.
        QByteArray bytes = logBytes();
        bytes.replace("\r\n", "\n");
        // Searching for the text rather than the start of a line skips whatever the log puts in
        // front of it. Without a count line the result is empty, so a comparison with expected
        // text fails instead of matching unrelated log lines.
        const qsizetype start = bytes.indexOf("AudioMixers count = ");
        if (start < 0)
            return {};
        return bytes.mid(bytes.indexOf('\n', start) + 1).toStdString();
    }

    MemoryMixerBackend backend;
};

// Builds one card whose parts each drive a different branch of the dump: known and unknown line
// types, target types and control types, and controls with no flag, one flag and two flags. A
// change here has to be mirrored in the expected text of the layout test.
MemoryMixerDevice describedCard()
{
    // With the flags cleared, the dump ends this control at its "Status and support flags:"
    // heading and lists nothing below it.
    MemoryMixerControl volume = memoryControl(1, T::volume, QStringLiteral("Master Volume"), 100);
    volume.info.flags = 0;
    // The accented name checks the encoding: each í must arrive in the log as the two UTF-8 bytes
    // C3 AD. The flags stay as memoryControl sets them and show up as "Uniform control".
    MemoryMixerControl boost = memoryControl(2, T::onOff, QStringLiteral("Zesílení"), 0);
    MemoryMixerControl mux = memoryControl(3, T::mux, QStringLiteral("Input"), 0);
    // Assigning replaces the preset flags, so the dump must print the disabled and the multiple
    // line but no uniform line.
    mux.info.flags = MixerControlFlag::multiple | MixerControlFlag::disabled;
    mux.info.multipleItems = 2;
    mux.info.minimum = 0;
    mux.info.maximum = 1;
    mux.info.steps = 2;
    // One name per item and channel, channel by channel: 2 channels times 2 items makes 4 names.
    // The dump numbers them straight through from 0 to 3, although it reports 2 items per channel.
    mux.itemNames = {QStringLiteral("Mic L"), QStringLiteral("Line L"), QStringLiteral("Mic R"),
                     QStringLiteral("Line R")};
    // A control type without a known name. The dump writes its unknown-type text and prints
    // "Custom control" where other controls have their Min and Max rows, while the Steps row
    // stays.
    MemoryMixerControl custom = memoryControl(4, 0x1234, QStringLiteral("Odd"), 0);
    custom.info.flags = 0;

    MemoryMixerDestination speakers = destinationOf(C::dstSpeakers, {microphone({boost, mux})}, {volume});
    speakers.line.info.targetType = MixerTarget::waveOut;
    speakers.line.info.targetName = QStringLiteral("Test Card");
    speakers.line.info.targetManufacturerId = 1;
    speakers.line.info.targetProductId = 100;
    // Has to agree with the mux above, whose four names are two items for each of these two
    // channels.
    speakers.sources[0].info.channels = 2;

    // A destination with an unknown line type and no sources: the type row stays blank, and both
    // the descriptive sentence and the row with the number of source lines are left out.
    MemoryMixerDestination odd{memoryLine(0x77, QStringLiteral("Odd Line"), {custom}), {}};
    // Active together with disconnected yields no status sentence in the expected text, unlike the
    // plain active state of the speakers line.
    odd.line.info.status = MixerLineStatus::active | MixerLineStatus::disconnected;
    odd.line.info.channels = 1;
    // For a target type it does not know, the dump prints the number 9 with an empty name after
    // it, so the trailing blanks in the expected row count.
    odd.line.info.targetType = 9;
    return deviceOf(QStringLiteral("Test Card"), {speakers, odd});
}

TEST_F(AudioMixerDumpTest, DescribesEveryDeviceLineAndControl)
{
    backend.addDevice(describedCard());
    logAudioMixers(backend);

    // Adjacent literals are joined by the compiler, so a row split over two source lines is still
    // one row in the log. Blank lines, tabs and trailing spaces are all part of the comparison.
    const std::string expected =
        "\n\n=================================================================================\n"
        "Name of device: Test Card\n"
        "Number of destination lines: 2\n\n"
        "\nPay particular attention to the \"Line type\" and \"Control type\" lines.\n"
        "You will pass these to the Init() functions of the various CMixerBase-derived classes\n"
        "to specify which type of control you want to use.\n"
        "\n**************************************************************************************************"
        "*\n"
        "** Destination line. Index = 0  "
        "*******************************************************************\n"
        "***************************************************************************************************"
        "\n"
        " -----------------------------------------------------------------------\n"
        " Line type : MIXERLINE_COMPONENTTYPE_DST_SPEAKERS\n"
        " -----------------------------------------------------------------------\n"
        " Audio line is an adjustable (gain and/or attenuation) destination intended to drive speakers.\n"
        " Name: Speakers\n"
        " Short Name: Speakers\n\n"
        " Audio line is active.  signal is probably passing through the line.\n"
        "     Target type: 1 --    MIXERLINE_TARGETTYPE_WAVEOUT\n"
        "     Target name: Test Card\n"
        "     Manufacturer and product IDs: 1 -- 100 (see mmreg.h or help subject: \"Manufacturer and "
        "Product "
        "Identifiers\")\n\n"
        " Number of source lines associated with destination line: 1\n"
        " Number of channels: 2\n"
        " Number of controls: 1\n"
        " List of controls follows:\n"
        "\n\t\t   ---------------------------- Control ----------------------------\n"
        "\t\t     Control type:\tMIXERCONTROL_CONTROLTYPE_VOLUME\n"
        "\t\t   -----------------------------------------------------------------\n"
        "\t\t     Short Name: Master Volume\n"
        "\t\t     Name: Master Volume\n"
        "\t\t     - Min: 0\n"
        "\t\t     - Max: 65535\n"
        "\t\t     - Steps: 65536\n"
        "\t\t     Status and support flags:\n"
        "\n\t======================================================================================\n"
        "\t== Source line. Index = 0 ===========================================================\n"
        "\t======================================================================================\n"
        "\t -----------------------------------------------------------------------\n"
        "\t Line type :\t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE\n"
        "\t -----------------------------------------------------------------------\n"
        "\t Audio line is a microphone recording source.\n"
        "\t Name: Microphone\n"
        "\t Short Name: Microphone\n\n"
        "\t Audio line is an audio source line associated with a single audio destination line.\n"
        "\t Number of channels: 2\n"
        "\t Number of controls: 2\n"
        "\t List of controls follows:\n"
        "\n\t\t   ---------------------------- Control ----------------------------\n"
        "\t\t     Control type:\tMIXERCONTROL_CONTROLTYPE_ONOFF\n"
        "\t\t   -----------------------------------------------------------------\n"
        "\t\t     Short Name: Zes\xc3\xad"
        "len\xc3\xad\n"
        "\t\t     Name: Zes\xc3\xad"
        "len\xc3\xad\n"
        "\t\t     - Min: 0\n"
        "\t\t     - Max: 1\n"
        "\t\t     - Steps: 2\n"
        "\t\t     Status and support flags:\n"
        "\t\t         - Uniform control\n"
        "\n\t\t   ---------------------------- Control ----------------------------\n"
        "\t\t     Control type:\tMIXERCONTROL_CONTROLTYPE_MUX\n"
        "\t\t   -----------------------------------------------------------------\n"
        "\t\t     Short Name: Input\n"
        "\t\t     Name: Input\n"
        "\t\t     - Min: 0\n"
        "\t\t     - Max: 1\n"
        "\t\t     - Steps: 2\n"
        "\t\t     Status and support flags:\n"
        "\t\t         - Control is disabled\n"
        "\t\t         - Multiple control. The control has two or more possible settings.\n"
        "\t\t             Number of items per channel: 2\n"
        "\t\t              -------------- Item 0 -------------\n"
        "\t\t              Name: Mic L\n"
        "\t\t              -------------- Item 1 -------------\n"
        "\t\t              Name: Line L\n"
        "\t\t              -------------- Item 2 -------------\n"
        "\t\t              Name: Mic R\n"
        "\t\t              -------------- Item 3 -------------\n"
        "\t\t              Name: Line R\n"
        "\n**************************************************************************************************"
        "*\n"
        "** Destination line. Index = 1  "
        "*******************************************************************\n"
        "***************************************************************************************************"
        "\n"
        " -----------------------------------------------------------------------\n"
        " Line type :\n"
        " Name: Odd Line\n"
        " Short Name: Odd Line\n\n"
        "     Target type: 9 --    \n"
        "     Target name: \n"
        "     Manufacturer and product IDs: 0 -- 0 (see mmreg.h or help subject: \"Manufacturer and Product "
        "Identifiers\")\n\n"
        " Number of channels: 1\n"
        " Number of controls: 1\n"
        " List of controls follows:\n"
        "\n\t\t   ---------------------------- Control ----------------------------\n"
        "\t\t     Control type:\t---- UNKNOWN CONTROL TYPE ----\n"
        "\t\t   -----------------------------------------------------------------\n"
        "\t\t     Short Name: Odd\n"
        "\t\t     Name: Odd\n"
        "\t\t     Custom control\n"
        "\t\t     - Steps: 65536\n"
        "\t\t     Status and support flags:\n";
    // The dump must end exactly where the expected text does, so any extra log output after the
    // last control fails here too.
    EXPECT_EQ(dumpText(), expected);
    EXPECT_EQ(backend.openHandles(), 0) << "every device is closed again";
}

TEST_F(AudioMixerDumpTest, NoDeviceWritesOneErrorLine)
{
    logAudioMixers(backend);
    const QList<QByteArray> lines = logLines();
    // ASSERT stops the test here, so lines[0] is not read from an empty list. Exactly one line
    // also means that no count line is written when there is no device.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("No mixer device present"));
    EXPECT_TRUE(lines[0].contains("RudeZudiz Error"));
}

TEST_F(AudioMixerDumpTest, ADeviceThatCannotBeOpenedStopsTheDump)
{
    MemoryMixerDevice broken = deviceOf(QStringLiteral("Broken"), {});
    // The failing device sits between two good ones, so the test can tell stopping from skipping.
    broken.openError = MixerError::error;
    backend.addDevice(deviceOf(QStringLiteral("First"), {}));
    backend.addDevice(broken);
    backend.addDevice(deviceOf(QStringLiteral("Third"), {}));
    logAudioMixers(backend);

    // The raw log is used because dumpText would drop the count line checked next.
    const std::string text = logBytes().toStdString();
    EXPECT_THAT(text, HasSubstr("AudioMixers count = 3"));
    EXPECT_THAT(text, HasSubstr("Name of device: First"));
    // Device numbers in the message are zero-based: 1 is the second device added.
    EXPECT_THAT(text, HasSubstr("Could not open mixer device 1"));
    // The count of 3 includes the last device, but its name must not appear, as the loop ends at
    // the failed open.
    EXPECT_THAT(text, Not(HasSubstr("Third")));
}

TEST_F(AudioMixerDumpTest, ADeviceWithoutCapabilitiesIsPassedOverSilently)
{
    MemoryMixerDevice mute = deviceOf(QStringLiteral("Mute"), {});
    // This device opens and fails only when its capabilities are read. Unlike a failed open, that
    // must not end the dump, so the device after it still has to be listed.
    mute.capsError = MixerError::error;
    backend.addDevice(mute);
    backend.addDevice(deviceOf(QStringLiteral("Second"), {}));
    logAudioMixers(backend);

    const std::string text = dumpText();
    EXPECT_THAT(text, Not(HasSubstr("Mute")));
    EXPECT_THAT(text, HasSubstr("Name of device: Second"));
}

} // namespace
