/*
 * Feeds inventories of stack devices into a SoundDeviceCatalog and checks what comes back: the
 * capture and playback lists, the ids, and the choice made from a list. Each update() replaces
 * what is on offer, while ids and names given to earlier devices outlive it, so the order of
 * updates within a test matters. The choice by name is a static function and needs no catalog.
 */
#include "engine/SoundDeviceCatalog.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

using Device = SoundDeviceCatalog::StackDevice;

// The stack's id is the name behind a driver prefix, so the two differ: idOf(), stackIdOf() and
// nameOf() deal in the id, the lists show the bare name.
Device pulse(const char* name, bool record, bool play)
{
    return {QByteArray("PulseAudio Unknown: ") + name, QString::fromUtf8(name), "PulseAudio", record, play};
}

// Keeps the order of the list, so comparing the result also checks the order in which devices are
// offered.
QStringList namesOf(const std::vector<AudioDevice>& devices)
{
    QStringList names;
    for (const AudioDevice& device : devices)
        names << device.name;
    return names;
}

} // namespace

TEST(SoundDeviceCatalog, ListsOnlyTheSoundServersDevicesAndATwoWayCardInBoth)
{
    const struct
    {
        const char* what;
        std::vector<Device> inventory;
        QStringList capture;
        QStringList playback;
    } cases[] = {
        {"a laptop: HDMI, then the built-in two-way card, and the stack's ALSA default",
         {pulse("HDMI", false, true),
          pulse("Built-in Audio Analog Stereo", true, true),
          {"ALSA Unknown: default", "default", "ALSA", true, true}},
         {"Built-in Audio Analog Stereo"},
         {"HDMI", "Built-in Audio Analog Stereo"}},
        {"separate play-only and record-only devices",
         {pulse("Speaker", false, true), pulse("Mic", true, false)},
         {"Mic"},
         {"Speaker"}},
        {"no sound server: nothing to list",
         {{"ALSA Unknown: default", "default", "ALSA", true, true}},
         {},
         {}},
        {"a device without capabilities", {pulse("Odd", false, false)}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new catalog for each row, since one remembers the devices of earlier updates.
        SoundDeviceCatalog catalog;
        catalog.update(c.inventory);
        EXPECT_EQ(namesOf(catalog.capture()), c.capture);
        EXPECT_EQ(namesOf(catalog.playback()), c.playback);
    }
}

// The settings dialog holds ids while cards come and go: an id never changes its device.
TEST(SoundDeviceCatalog, IdsStayWithTheirDeviceAcrossReloads)
{
    SoundDeviceCatalog catalog;
    const Device builtIn = pulse("Built-in Audio Analog Stereo", true, true);
    const Device headset = pulse("USB Headset", true, true);
    catalog.update({pulse("HDMI", false, true), builtIn});
    const int builtInId = catalog.idOf(builtIn.id);
    // Were this negative, the later comparison of ids could hold for a device never found.
    ASSERT_GE(builtInId, 0);

    // The built-in card moves from position 1 to 2, so an id taken from the position would fail
    // here.
    catalog.update({headset, pulse("HDMI", false, true), builtIn}); // plugged in, listed first
    const int headsetId = catalog.idOf(headset.id);
    EXPECT_EQ(catalog.idOf(builtIn.id), builtInId);
    // The flag asks for a capture device when true, for a playback device when false.
    EXPECT_EQ(catalog.stackIdOf(headsetId, true), headset.id);
    EXPECT_EQ(catalog.stackIdOf(builtInId, false), builtIn.id);

    catalog.update({pulse("HDMI", false, true), builtIn}); // pulled out
    EXPECT_TRUE(catalog.stackIdOf(headsetId, true).isEmpty()) << "an id of a device gone selects nothing";
    EXPECT_EQ(catalog.nameOf(headset.id), QStringLiteral("USB Headset")) << "still named in messages";
    EXPECT_TRUE(catalog.stackIdOf(catalog.idOf(pulse("HDMI", false, true).id), true).isEmpty())
        << "a play-only device is no capture device";
    EXPECT_TRUE(catalog.stackIdOf(999, false).isEmpty());
    EXPECT_TRUE(catalog.stackIdOf(-1, false).isEmpty());

    catalog.update({headset, builtIn}); // back again: the same id
    EXPECT_EQ(catalog.idOf(headset.id), headsetId);
}

TEST(SoundDeviceCatalog, PickTakesTheWantedThenTheFallbackThenTheFirst)
{
    // Ids equal positions here, so an expected 0 means the first device.
    const std::vector<AudioDevice> devices{{0, "HDMI"}, {1, "Built-in"}, {2, "Headset"}};
    const struct
    {
        QString wanted;
        QString fallback;
        int expected;
    } cases[] = {
        {"Headset", "Built-in", 2},
        {"Gone", "Built-in", 1},
        {{}, "Built-in", 1},
        {"Gone", "Gone too", 0},
        {{}, {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoundDeviceCatalog::pick(devices, c.wanted, c.fallback).id, c.expected)
            << c.wanted.toStdString() << " / " << c.fallback.toStdString();
    // With nothing to pick from, the id is -1, which stackIdOf() turns into an empty stack id.
    EXPECT_EQ(SoundDeviceCatalog::pick({}, "HDMI", "HDMI").id, -1);
}
