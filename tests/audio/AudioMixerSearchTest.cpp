// The control searches of AudioMixer on an in-memory mixer: which device, line and control each
// search takes, in which order the candidates are tried, and what the log says on the way.

#include "app/Exception.h"
#include "audio/AudioMixer.h"
#include "audio/MixerTestSupport.h"
#include "support/LogFixture.h"
#include "support/QtApp.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {

namespace C = MixerComponent;
namespace T = MixerControlType;

// Sets up cards from in-memory lines and controls, lets AudioMixer::init search them, and checks
// which handle, control id and source name it settled on. The devices must be in the backend
// before init runs, since init does the opening, the searching and the logging. Its first argument
// names the capture card and its third the playback card. Results are read from the mixer's
// accessors, while failed attempts and their order can only be seen in the log. Table-driven tests
// build a new backend for each round, so devices and open handles do not carry over.
class AudioMixerSearchTest : public MixerFixture
{
protected:
    // Compares only the end of each line, since the log puts its own prefix before the message.
    // The text must therefore run to the very end of the line, and a hit says nothing about how
    // often or in which order the line was written.
    bool hasLineEndingWith(const QByteArray& text) const
    {
        for (const QByteArray& line : logLines())
            if (line.endsWith(text))
                return true;
        return false;
    }

    // Shared with the mixer under test, so a test can still read control values and count open
    // handles after init.
    std::shared_ptr<MemoryMixerBackend> backend = std::make_shared<MemoryMixerBackend>();
};

// A capture card and a playback card, each with a microphone on both its recording and its
// speakers destination; the boost control is put on exactly one of those four microphones.
struct BoostPlace
{
    // False puts the boost on the capture card, true on the playback card; it is matched against
    // the playback argument of twoDestinationCard.
    bool onPlaybackDevice;
    // The destination whose microphone gets the boost. A type that the card does not have leaves
    // the boost out altogether.
    quint32 destination;
    QString controlName;
    quint32 controlType;
    int expectedAttempt; // 1-based position in the search order
};

// Builds one of the two cards for a boost place. It is called once per card with the same place,
// and playback says which card is being built, so the boost ends up on only one of them.
MemoryMixerDevice twoDestinationCard(const QString& name, bool withMaster, const BoostPlace& boost,
                                     bool playback)
{
    std::vector<MemoryMixerDestination> destinations;
    for (const quint32 type : {C::dstWaveIn, C::dstSpeakers}) {
        // Adding the destination type gives the two microphones of a card different volume ids.
        // The second argument is the control's value.
        std::vector<MemoryMixerControl> micControls{volumeControl(micVolumeId + type, 1000)};
        // Card and destination must both match; with four microphones over two cards, at most one
        // passes.
        if (boost.onPlaybackDevice == playback && boost.destination == type)
            micControls.push_back(memoryControl(boostId, boost.controlType, boost.controlName, 1));
        // The master volume belongs to the speakers destination itself, not to one of its source
        // lines.
        std::vector<MemoryMixerControl> own;
        if (withMaster && type == C::dstSpeakers)
            own.push_back(volumeControl(masterId, 5000));
        destinations.push_back(destinationOf(type, {microphone(std::move(micControls))}, std::move(own)));
    }
    return deviceOf(name, std::move(destinations));
}

// Lists the boost places in the order in which the search is expected to try them: 2 cards, 2
// destinations, 2 names and 2 control types give 16.
std::vector<BoostPlace> allBoostPlaces()
{
    std::vector<BoostPlace> places;
    int attempt = 0;
    // The nesting is the expected order, with the card changing slowest and the control type
    // fastest. A "Mic Boost" of type loudness on the capture card's speakers destination comes
    // after the four recording places and the onOff variant, so it is number 6. Swapping two loops
    // would change the numbers the test relies on.
    for (const bool playback : {false, true})
        for (const quint32 destination : {C::dstWaveIn, C::dstSpeakers})
            for (const QString& name : {QStringLiteral("Mic Boost"), QStringLiteral("Zesílení mikrofonu")})
                for (const quint32 type : {T::onOff, T::loudness})
                    places.push_back({playback, destination, name, type, ++attempt});
    return places;
}

TEST_F(AudioMixerSearchTest, BoostIsFoundAtItsPlaceInTheSixteenAttemptOrder)
{
    for (const BoostPlace& place : allBoostPlaces()) {
        SCOPED_TRACE(place.expectedAttempt);
        // A new backend per place; in a shared one the cards of earlier rounds would pile up under
        // the same names.
        auto model = std::make_shared<MemoryMixerBackend>();
        model->addDevice(twoDestinationCard(QStringLiteral("Mic Card"), false, place, false));
        model->addDevice(twoDestinationCard(QStringLiteral("Speaker Card"), true, place, true));
        logOpenAt(logPath()); // a fresh log for each place

        AudioMixer mixer(&listener, model);
        mixer.init(QStringLiteral("Mic Card"), nullptr, QStringLiteral("Speaker Card"));

        // Stops at the first place that is not found, as the checks below make no sense without a
        // boost.
        ASSERT_TRUE(mixer.isBoostAvailable());
        EXPECT_EQ(mixer.boostControlId(), boostId);
        // The boost can sit on either card, so the mixer has to remember which handle goes with
        // the id.
        EXPECT_EQ(mixer.boostMixer(), place.onPlaybackDevice ? mixer.playbackMixer() : mixer.captureMixer());
        EXPECT_EQ(mixer.boostSourceName(), QStringLiteral("Microphone"));
        // Every attempt before the winning one failed once, and said so.
        EXPECT_EQ(countLines("[AudioMixer::getControl]"), place.expectedAttempt - 1);
        // The literal 99 is the value of boostId and has to change with it.
        EXPECT_TRUE(hasLineEndingWith("MicBoostControlID = 99, sourceLine = Microphone"));
        // Reads the value 1 that twoDestinationCard gave the boost, which shows that handle and id
        // work together.
        EXPECT_EQ(mixer.getMicBoost(), 1);
    }
}

TEST_F(AudioMixerSearchTest, FirstAttemptFindsAnOnOffBoostOnTheCaptureRecordingMicrophone)
{
    // The front entry is attempt number 1: capture card, recording destination, "Mic Boost", type
    // onOff.
    const BoostPlace first = allBoostPlaces().front();
    backend->addDevice(twoDestinationCard(QStringLiteral("Mic Card"), false, first, false));
    backend->addDevice(twoDestinationCard(QStringLiteral("Speaker Card"), true, first, true));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic Card"), nullptr, QStringLiteral("Speaker Card"));

    // The line spells out destination, source and control type, so it proves which combination
    // matched, not just that one did.
    EXPECT_TRUE(hasLineEndingWith("Found control name = 'Mic Boost' shortName = 'Mic Boost', dstLineType = "
                                  "MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "
                                  "srcLineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, controlType = "
                                  "MIXERCONTROL_CONTROLTYPE_ONOFF"));
}

TEST_F(AudioMixerSearchTest, NoBoostAnywhereCostsSixteenAttemptsAndOnlyTheBoostFlag)
{
    // Neither destination of the cards has this type, so twoDestinationCard adds no boost to
    // either. The attempt number is not used here.
    const BoostPlace nowhere{false, C::dstUndefined, QString(), 0, 0};
    backend->addDevice(twoDestinationCard(QStringLiteral("Mic Card"), false, nowhere, false));
    backend->addDevice(twoDestinationCard(QStringLiteral("Speaker Card"), true, nowhere, true));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic Card"), nullptr, QStringLiteral("Speaker Card"));

    EXPECT_FALSE(mixer.isBoostAvailable());
    EXPECT_TRUE(mixer.isMasterVolumeAvailable());
    EXPECT_TRUE(mixer.isMicVolumeAvailable());
    // All 16 come from the boost search. The microphone volume is found at its first place and so
    // adds no failure line of its own.
    EXPECT_EQ(countLines("[AudioMixer::getControl]"), 16);
    EXPECT_TRUE(hasLineEndingWith("Not found Mic boost control"));
    // The boost mixer is the last one searched.
    EXPECT_EQ(mixer.boostMixer(), mixer.playbackMixer());
    // Without a boost the getter returns 0 instead of failing.
    EXPECT_EQ(mixer.getMicBoost(), 0);
    mixer.setMicBoost(1); // not available: nothing is written
    // Device 1 is the speaker card, the second one added, whose handle the boost mixer still
    // holds.
    EXPECT_EQ(backend->value(1, boostId), 0u);
}

TEST_F(AudioMixerSearchTest, BoostNameFilterIsCaseSensitiveAndRestrictedToTheMicrophoneLine)
{
    struct Case
    {
        QString boostName;
        QString speakersLine; // empty: the boost sits on the recording microphone beside its volume
        bool found;
    };
    // "Zesílení" alone is enough for a match, while the order test also finds the longer "Zesílení
    // mikrofonu". A different case or missing accents must make the search miss.
    const std::vector<Case> cases{
        {QStringLiteral("Mic Boost"), QString(), true},
        {QStringLiteral("mic boost"), QString(), false},
        {QStringLiteral("Zesílení"), QString(), true},
        {QStringLiteral("Zesileni"), QString(), false},
        // On the speakers side, only a line whose name contains the microphone line's name.
        {QStringLiteral("Mic Boost"), QStringLiteral("Rear Mic"), false},
        {QStringLiteral("Mic Boost"), QStringLiteral("Microphone 2"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boostName.toStdString() + " on '" + c.speakersLine.toStdString() + "'");
        // The recording microphone has a volume in each case, so the microphone line is found and
        // its name, "Microphone", is there for the line filter to use.
        std::vector<MemoryMixerControl> micControls{volumeControl(micVolumeId)};
        std::vector<MemoryMixerLine> speakerSources;
        const MemoryMixerControl boost = memoryControl(boostId, T::onOff, c.boostName);
        // Decides where the boost goes. With a speakers line given, the recording microphone keeps
        // only its volume, so the boost can be found through the speakers destination alone.
        if (c.speakersLine.isEmpty())
            micControls.push_back(boost);
        else
            speakerSources.push_back(microphone({boost}, c.speakersLine));
        auto model = std::make_shared<MemoryMixerBackend>();
        // One card plays both roles, so the speakers line is reachable from the capture side as
        // well.
        model->addDevice(
            deviceOf(QStringLiteral("Card"),
                     {destinationOf(C::dstWaveIn, {microphone(micControls)}),
                      destinationOf(C::dstSpeakers, speakerSources, {volumeControl(masterId)})}));
        AudioMixer mixer(&listener, model);
        mixer.init(QStringLiteral("Card"), nullptr, QStringLiteral("Card"));
        // Checks the name the line filter depends on: "Microphone 2" contains it, "Rear Mic" does
        // not.
        EXPECT_EQ(mixer.micSourceName(), QStringLiteral("Microphone"));
        EXPECT_EQ(mixer.isBoostAvailable(), c.found);
    }
}

TEST_F(AudioMixerSearchTest, InitLogsTheDevicesAndControlsItFinds)
{
    // The speaker card is added first, so the log must show playback at index 0 and capture at
    // index 1 even though capture is the first argument of init.
    backend->addDevice(deviceOf(QStringLiteral("Speaker Card"),
                                {destinationOf(C::dstSpeakers, {}, {volumeControl(masterId)})}));
    backend->addDevice(deviceOf(
        QStringLiteral("Mic Card"),
        {destinationOf(C::dstWaveIn, {microphone({volumeControl(micVolumeId),
                                                  memoryControl(boostId, T::onOff, "Mic Boost")})})}));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Mic Card"), nullptr, QStringLiteral("Speaker Card"));

    const QList<QByteArray> lines = logLines();
    // The order is part of the check: names and device count, the matched devices, then master
    // volume, microphone volume and boost. The master volume is logged by its id alone, whereas
    // the other two are preceded by a line describing the control.
    const std::vector<QByteArray> expected{
        "AudioMixer::init: captureDev = 'Mic Card'  playbackDev = 'Speaker Card'",
        "Number of audiomixers = 2",
        "Playback AudioMixer[0] = Speaker Card",
        "Capture AudioMixer[1] = Mic Card",
        "VolumeControlID = 1",
        "Found control name = 'Volume' shortName = 'Volume', dstLineType = "
        "MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "
        "srcLineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, controlType = MIXERCONTROL_CONTROLTYPE_VOLUME",
        "MicRecordVolumeControlID = 10, sourceLine = Microphone",
        "Found control name = 'Mic Boost' shortName = 'Mic Boost', dstLineType = "
        "MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "
        "srcLineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, controlType = MIXERCONTROL_CONTROLTYPE_ONOFF",
        "MicBoostControlID = 99, sourceLine = Microphone",
    };
    // Rules out additional lines, such as a failed attempt, and keeps the indexing below within
    // the list.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(lines[static_cast<qsizetype>(i)].endsWith(expected[i]))
            << lines[static_cast<qsizetype>(i)].toStdString();
        // The padding after the application name marks the information level; error lines have
        // "Error" in that place.
        EXPECT_TRUE(lines[static_cast<qsizetype>(i)].contains("RudeZudiz      ")) << "an information line";
    }
}

TEST_F(AudioMixerSearchTest, MasterVolumeFallsBackToHeadphonesAfterLoggingTheMissingSpeakers)
{
    // There is no speakers destination here, so the headphones volume with id 7 is the only master
    // volume to find.
    backend->addDevice(deviceOf(QStringLiteral("Headset"),
                                {destinationOf(C::dstHeadphones, {}, {volumeControl(7, 1234)}),
                                 destinationOf(C::dstWaveIn, {microphone({volumeControl(micVolumeId)})})}));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Headset"), nullptr, QStringLiteral("Headset"));

    ASSERT_TRUE(mixer.isMasterVolumeAvailable());
    EXPECT_EQ(mixer.masterVolumeControlId(), 7u);
    // Reading 1234 back through the playback handle shows that id 7 belongs to the device that
    // handle opened.
    EXPECT_EQ(mixer.getVolumeValue(mixer.playbackMixer(), 7), 1234u);
    // Kept in one list because both iterators below are compared with each other, which is only
    // valid within the same container.
    const QList<QByteArray> lines = logLines();
    const auto missing = std::find_if(lines.begin(), lines.end(), [](const QByteArray& l) {
        return l.endsWith("[AudioMixer::getMasterVolumeControl] mixerGetLineInfo error = 1024, line = "
                          "MIXERLINE_COMPONENTTYPE_DST_SPEAKERS");
    });
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [](const QByteArray& l) { return l.endsWith("VolumeControlID = 7"); });
    ASSERT_NE(missing, lines.end());
    // The missing speakers destination is logged as an error although the search then succeeds.
    EXPECT_TRUE(missing->contains("RudeZudiz Error"));
    // The failure must come first, as the headphones are only a fallback.
    EXPECT_LT(missing, found);
}

TEST_F(AudioMixerSearchTest, SearchFailuresOfTheMasterVolumeGiveTheirTexts)
{
    struct Case
    {
        MemoryMixerDevice device;
        const char* text;
    };
    std::vector<Case> cases;
    // No playback destination at all. Speakers are tried before headphones, so the last failure
    // names the headphones.
    cases.push_back({deviceOf(QStringLiteral("Card"), {destinationOf(C::dstWaveIn, {})}),
                     "[AudioMixer::getMasterVolumeControl] mixerGetLineInfo error = 1024, line = "
                     "MIXERLINE_COMPONENTTYPE_DST_HEADPHONES"});
    // The destination exists but has no volume control, which gives error 1025 instead of the 1024
    // for a missing line.
    cases.push_back({deviceOf(QStringLiteral("Card"), {destinationOf(C::dstSpeakers, {})}),
                     "[AudioMixer::getMasterVolumeControl] mixerGetLineControls controlType = "
                     "MIXERCONTROL_CONTROLTYPE_VOLUME, error = 1025"});
    // The card has a volume, but its name is not the one asked for, so the search has no playback
    // handle to work with.
    cases.push_back(
        {deviceOf(QStringLiteral("Other"), {destinationOf(C::dstSpeakers, {}, {volumeControl(1)})}),
         "[AudioMixer::getMasterVolumeControl] Not found playback audio mixer"});
    // Not const, because the device is moved out of the case into the backend; the text stays
    // usable.
    for (Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto model = std::make_shared<MemoryMixerBackend>();
        model->addDevice(std::move(c.device));
        // Starts a new log, so a text written in an earlier round cannot satisfy the check in this
        // one.
        logOpenAt(logPath());
        AudioMixer mixer(&listener, model);
        mixer.init(QStringLiteral("Card"), nullptr, QStringLiteral("Card"));
        EXPECT_FALSE(mixer.isMasterVolumeAvailable());
        EXPECT_TRUE(hasLineEndingWith(c.text));
    }
}

TEST_F(AudioMixerSearchTest, MicrophoneVolumeIsLookedForOnTheSpeakersDestinationWhenRecordingHasNone)
{
    // The recording destination has a volume with id 3, but on a line input. Taking it would be
    // wrong: the line type must match, not only the control type.
    backend->addDevice(deviceOf(
        QStringLiteral("Card"),
        {destinationOf(C::dstWaveIn, {memoryLine(C::srcLine, QStringLiteral("Line In"), {volumeControl(3)})}),
         destinationOf(C::dstSpeakers,
                       {microphone({volumeControl(micVolumeId, 777)}, QStringLiteral("Front Mic"))},
                       {volumeControl(masterId)})}));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Card"), nullptr, QStringLiteral("Card"));

    ASSERT_TRUE(mixer.isMicVolumeAvailable());
    EXPECT_EQ(mixer.micVolumeControlId(), micVolumeId);
    // The source name follows the place where the control was found, here the speakers side.
    EXPECT_EQ(mixer.micSourceName(), QStringLiteral("Front Mic"));
    // This text stands for a destination that exists but has no matching source line; a missing
    // destination or a missing control type is logged as a mixer error with its number instead.
    EXPECT_TRUE(hasLineEndingWith("[AudioMixer::getControl] Not found audio control "
                                  "dstLineType=MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "
                                  "srcLineType=MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "
                                  "controlType: MIXERCONTROL_CONTROLTYPE_VOLUME"));
}

TEST_F(AudioMixerSearchTest, FirstMicrophoneWithoutTheControlTypeEndsTheSearch)
{
    // The first microphone has controls, but no volume; the second one has a volume it never reaches.
    backend->addDevice(
        deviceOf(QStringLiteral("Card"),
                 {destinationOf(C::dstWaveIn,
                                {microphone({memoryControl(5, T::mute, "Mute")}, QStringLiteral("Mic 1")),
                                 microphone({volumeControl(micVolumeId)}, QStringLiteral("Mic 2"))})}));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Card"), nullptr, QStringLiteral("Card"));

    // The volume on "Mic 2" must stay unused: once a microphone with controls lacks the wanted
    // type, the search of this destination is over.
    EXPECT_FALSE(mixer.isMicVolumeAvailable());
    // Error 1025 comes from asking "Mic 1" for a volume when it has only a mute control.
    EXPECT_TRUE(hasLineEndingWith("[AudioMixer::getControl] mixerGetLineControls error = 1025, "
                                  "dstLineType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "
                                  "srcLineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "
                                  "controlType = MIXERCONTROL_CONTROLTYPE_VOLUME"));
    // The fallback to the speakers destination found no such destination.
    EXPECT_TRUE(hasLineEndingWith("[AudioMixer::getControl] mixerGetLineInfo error = 1024, "
                                  "dstLineType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "
                                  "srcLineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, "
                                  "controlType = MIXERCONTROL_CONTROLTYPE_VOLUME"));
}

TEST_F(AudioMixerSearchTest, SourcesThatDoNotQualifyAreSkipped)
{
    // The unsuitable sources stand before the good one, and those with a volume carry ids 20 and
    // 21, so a wrong pick would show in the id.
    MemoryMixerLine unreadable = microphone({volumeControl(20)}, QStringLiteral("Broken Mic"));
    unreadable.readError = MixerError::error;
    // A microphone with no controls at all is passed over, unlike one that has controls of other
    // types only, which ends the search.
    MemoryMixerLine noControls = microphone({}, QStringLiteral("Bare Mic"));
    MemoryMixerLine lineIn = memoryLine(C::srcLine, QStringLiteral("Line In"), {volumeControl(21)});
    backend->addDevice(deviceOf(QStringLiteral("Card"),
                                {destinationOf(C::dstWaveIn, {unreadable, noControls, lineIn,
                                                              microphone({volumeControl(micVolumeId)},
                                                                         QStringLiteral("Good Mic"))})}));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Card"), nullptr, QStringLiteral("Card"));

    ASSERT_TRUE(mixer.isMicVolumeAvailable());
    EXPECT_EQ(mixer.micVolumeControlId(), micVolumeId);
    EXPECT_EQ(mixer.micSourceName(), QStringLiteral("Good Mic"));
}

TEST_F(AudioMixerSearchTest, DeviceSelection)
{
    // One row gives the cards, the names passed to init, and the expected result as device indices
    // in the order of adding.
    struct Case
    {
        const char* what;
        std::vector<QString> names;
        QString capture;
        QString playback;
        int playbackDevice; // -1: none
        int captureDevice;
        // Counts distinct open handles, so one card in both roles counts once.
        int openAfterInit;
        std::vector<quint32> destinations; // per device; none: speakers on every device
    };
    // Names must match exactly. Among equal cards the last one wins, and the handle of the earlier
    // one is closed, which is why two cards named "Card" leave 1 open. Destinations matter only in
    // the last two rows: there the card with an output takes playback and the one with recording
    // takes capture, leaving 2 open. A lone speakers card still serves both roles.
    const std::vector<Case> cases{
        {"later device of the same name wins", {"Card", "Card"}, "Mic", "Card", 1, -1, 1},
        {"one device serves both", {"Card"}, "Card", "Card", 0, 0, 1},
        {"names match no device", {"Card"}, "Mic", "Speaker", -1, -1, 0},
        {"exact, case-sensitive names", {"card", "Card X"}, "Card", "Card", -1, -1, 0},
        {"two devices", {"Speaker", "Mic"}, "Mic", "Speaker", 0, 1, 2},
        {"both names twice", {"Card", "Card"}, "Card", "Card", 1, 1, 1},
        // A laptop's built-in sink and source share their name: each keeps its own role.
        {"sink and source of one name",
         {"Card", "Card"},
         "Card",
         "Card",
         0,
         1,
         2,
         {C::dstSpeakers, C::dstWaveIn}},
        {"source before sink", {"Card", "Card"}, "Card", "Card", 1, 0, 2, {C::dstWaveIn, C::dstHeadphones}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<MemoryMixerBackend>();
        // All cards carry the same control id, masterId, so an id alone cannot tell them apart.
        for (std::size_t d = 0; d < c.names.size(); ++d)
            model->addDevice(deviceOf(
                c.names[d], {destinationOf(c.destinations.empty() ? C::dstSpeakers : c.destinations[d], {},
                                           {volumeControl(masterId)})}));
        AudioMixer mixer(&listener, model);
        mixer.init(c.capture, nullptr, c.playback);
        // Besides the handles in use, init may have opened cards it did not keep; those must
        // already be closed.
        EXPECT_EQ(model->openHandles(), c.openAfterInit);
        // The device a handle belongs to is told by a value written through it.
        const auto deviceBehind = [&](MixerHandle handle) {
            if (handle == noMixer)
                return -1;
            // Writes a value that the cards do not start with, then looks for the card on which it
            // arrived.
            mixer.setVolumeValue(handle, masterId, 4242);
            for (quint32 d = 0; d < c.names.size(); ++d)
                if (model->value(d, masterId) == 4242) {
                    // Resets the card for the next lookup. With playback on device 0 and capture
                    // on device 1, a leftover 4242 on device 0 would make the second lookup answer
                    // 0.
                    model->changeValue(d, masterId, 0);
                    return static_cast<int>(d);
                }
            // The write reached no card. The value differs from -1, so a handle that leads nowhere
            // is not mistaken for having none.
            return -2;
        };
        EXPECT_EQ(deviceBehind(mixer.playbackMixer()), c.playbackDevice);
        EXPECT_EQ(deviceBehind(mixer.captureMixer()), c.captureDevice);

        // Taken after init, which may close rejected handles itself; only the difference belongs
        // to close().
        const int closesBefore = model->closeCalls();
        mixer.close();
        EXPECT_EQ(model->openHandles(), 0);
        // When one card serves both roles, both accessors return the same handle, and closing it
        // twice would show up here.
        EXPECT_EQ(model->closeCalls() - closesBefore, c.openAfterInit) << "each distinct handle closed once";
        EXPECT_EQ(mixer.playbackMixer(), noMixer);
        EXPECT_EQ(mixer.captureMixer(), noMixer);
        // close() also has to withdraw the availability flags, since the handles behind them are
        // gone.
        EXPECT_FALSE(mixer.isMasterVolumeAvailable());
    }
}

TEST_F(AudioMixerSearchTest, DevicesThatCannotBeOpenedOrDescribedAreLoggedAndSkipped)
{
    // The name matches and a master volume is present, so only the errors set below can keep this
    // card from being used.
    MemoryMixerDevice closed =
        deviceOf(QStringLiteral("Card"), {destinationOf(C::dstSpeakers, {}, {volumeControl(1)})});
    closed.openError = MixerError::noDriver;
    MemoryMixerDevice mute = closed;
    // The copy inherited the open error; clearing it lets this card open and fail at the next
    // step, the capabilities.
    mute.openError = MixerError::none;
    mute.capsError = MixerError::error;
    backend->addDevice(closed);
    backend->addDevice(mute);
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Card"), nullptr, QStringLiteral("Card"));

    EXPECT_EQ(mixer.playbackMixer(), noMixer);
    EXPECT_EQ(mixer.captureMixer(), noMixer);
    // The second card was opened before its capabilities failed, so init has to close it again.
    EXPECT_EQ(backend->openHandles(), 0);
    EXPECT_TRUE(hasLineEndingWith("[AudioMixer::init] mixerOpen: Can't open audio mixer, error = 6"));
    // The mixer id is the device index, here the second card. Its being logged also shows that the
    // failed open of the first did not end the loop.
    EXPECT_TRUE(hasLineEndingWith("[AudioMixer::init] mixerGetDevCaps: error = 1, mixerID = 1"));
    // With no handle for either role, both searches give up with a message of their own, and init
    // does not raise.
    EXPECT_TRUE(hasLineEndingWith("[AudioMixer::getMasterVolumeControl] Not found playback audio mixer"));
    EXPECT_TRUE(hasLineEndingWith("AudioMixer::getMicRecordControl - not found capture audio mixer"));
}

TEST_F(AudioMixerSearchTest, NoMixerDeviceRaisesAndLeavesEverythingClear)
{
    AudioMixer mixer(&listener, backend);
    // Caught by hand so that the message can be compared as well as the type. FAIL records a
    // failure and returns without throwing, so the handler cannot swallow it.
    try {
        mixer.init(QStringLiteral("Mic"), nullptr, QStringLiteral("Speaker"));
        FAIL() << "init must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(
            e.message(),
            QStringLiteral("[AudioMixer::init] Mapper for audio mixer devices does not currently exist"));
    }
    // The object stays usable after the exception: the count is 0 and nothing is reported as
    // available.
    EXPECT_EQ(mixer.deviceCount(), 0u);
    EXPECT_FALSE(mixer.isMasterVolumeAvailable());
    EXPECT_FALSE(mixer.isMicVolumeAvailable());
    EXPECT_FALSE(mixer.isBoostAvailable());
    // The count is logged before the exception leaves init.
    EXPECT_TRUE(hasLineEndingWith("Number of audiomixers = 0"));
}

TEST_F(AudioMixerSearchTest, IdentifiersAndNamesOutliveCloseAndFailedSearches)
{
    backend->addDevice(
        deviceOf(QStringLiteral("Card"),
                 {destinationOf(C::dstWaveIn, {microphone({volumeControl(micVolumeId)}, "Mic A")}),
                  destinationOf(C::dstSpeakers, {}, {volumeControl(masterId)})}));
    AudioMixer mixer(&listener, backend);
    mixer.init(QStringLiteral("Card"), nullptr, QStringLiteral("Card"));
    // The second init matches no card, so its searches find nothing that could replace the earlier
    // results.
    mixer.init(QStringLiteral("Nothing"), nullptr, QStringLiteral("Nothing"));

    // Only the availability flag is reset. The ids and the source name keep the last successful
    // result, so code has to ask the flag and must not take an id as proof that the control can be
    // used.
    EXPECT_FALSE(mixer.isMicVolumeAvailable());
    EXPECT_EQ(mixer.micVolumeControlId(), micVolumeId);
    EXPECT_EQ(mixer.masterVolumeControlId(), masterId);
    EXPECT_EQ(mixer.micSourceName(), QStringLiteral("Mic A"));
}

} // namespace
