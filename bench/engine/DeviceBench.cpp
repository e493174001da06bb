// Sound-device figures on a laptop-shaped sound server, in one run: how long a device switch in a
// running call takes until the call's streams are on the new device, and how long a card plugged
// in takes until the engine's lists (which the settings dialog shows) offer it, and pulled out
// until the engine reports it gone.
// Usage: kavren-bench-devices [--rounds N (10)]
#include "BenchArguments.h"
#include "app/Log.h"
#include "engine/VoipEngine.h"
#include "support/RecordingListener.h"
#include "support/TestWorld.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const QString headset = QString::fromLatin1(PulseAudioServer::headsetName);
const QString laptopCard = QString::fromLatin1(PulseAudioServer::laptopCardName);

// The polls below read a negative result as "not listed" and zero or more as "offered".
int idOf(const std::vector<AudioDevice>& devices, const QString& name)
{
    for (const AudioDevice& device : devices)
        if (device.name == name)
            return device.id;
    return -1;
}

// Milliseconds until `done` holds (polled every millisecond); -1 after `timeout`.
double msUntil(Clock::time_point start, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = 10s)
{
    // The condition is tested before the clock, so one that already holds gives a time near 0 even
    // when the start lies far back. The timeout counts from the caller's start, not from this
    // call: if the action itself took 400 ms, 9.6 s of the default 10 s are left for polling.
    while (!done()) {
        if (Clock::now() - start > timeout)
            return -1;
        std::this_thread::sleep_for(1ms);
    }
    // The last look at the condition is part of the time, so a slow look adds to the figure.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print(const char* name, std::vector<double> samples, const char* note)
{
    // Sorting also brings a failed round's -1 to the front, so a single timeout marks the whole
    // figure as failed instead of distorting its minimum and median.
    std::sort(samples.begin(), samples.end());
    if (samples.empty() || samples.front() < 0) {
        std::printf("%-44s %10s %10s %10s  %s\n", name, "failed", "-", "-", note);
        return;
    }
    // With an even count the median is the upper of the two middle samples: for 10 rounds it is
    // index 5, the sixth smallest.
    std::printf("%-44s %10.1f %10.1f %10.1f  %s\n", name, samples.front(), samples[samples.size() / 2],
                samples.back(), note);
}

} // namespace

// Two engines in this process hold one call for the whole run, and the rounds change devices under
// it. Each round plugs the headset in, moves the caller to it, moves back to the laptop's card and
// pulls the headset out, so the next round starts from the same state.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = BenchArguments(app.arguments()).number(QStringLiteral("--rounds"), 10);

    QTemporaryDir dir;
    // Must be set before the engines exist: device choices are remembered in this run, and
    // configuration kept under this directory goes away with the temporary one.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    logOpenAt(dir.filePath(QStringLiteral("pjsip.log")));
    TestWorld world(TestWorld::Plan()
                        .sound({PulseAudioServer::Shape::Laptop, {}})
                        .sip({{QStringLiteral("alice"), QStringLiteral("alice-pw")},
                              {QStringLiteral("bob"), QStringLiteral("bob-pw")}}));
    if (!world.isReady()) {
        std::fprintf(stderr, "the world did not start:\n%s", qPrintable(world.problems()));
        return 1;
    }
    PulseAudioServer& pulse = world.pulse();
    KamailioServer& sip = world.sip();
    VoipEngine::Options options;
    options.startProbe = false;
    RecordingListener aliceEvents, bobEvents;
    const auto texts = [](const char* key) { return QString::fromLatin1(key); };
    VoipEngine alice(&aliceEvents, texts, options);
    VoipEngine bob(&bobEvents, texts, options);
    alice.init(sip.domain());
    bob.init(sip.domain());
    // The password is derived from the user name, "alice" giving "alice-pw", and has to match the
    // accounts planned for the registrar above.
    for (auto [engine, events, user] :
         {std::tuple{&alice, &aliceEvents, "alice"}, std::tuple{&bob, &bobEvents, "bob"}}) {
        engine->registerSIPAccount(sip.domain(), QString::fromLatin1(KamailioServer::realm),
                                   QString::fromLatin1(user),
                                   QString::fromLatin1(user) + QStringLiteral("-pw"));
        if (!events->waitFor(QStringLiteral("registration 200"))) {
            std::fprintf(stderr, "%s did not register\n", user);
            return 1;
        }
    }
    alice.inviteCall(sip.uriOf(QStringLiteral("bob")));
    if (!bobEvents.waitFor(QStringLiteral("incoming"))) {
        std::fprintf(stderr, "no call\n");
        return 1;
    }
    bob.answerCall();
    aliceEvents.waitFor(QStringLiteral("confirmed"));
    const qint64 pid = QCoreApplication::applicationPid();
    // The first switch needs streams to move, so the rounds wait for the call's audio to open.
    // Both engines share this process id, so the streams found belong to the two of them together.
    msUntil(Clock::now(), [&] { return pulse.sinksOfStreams(pid).size() >= 2; });

    std::vector<double> plugged, returned, switched, back, unplugged;
    for (int round = 0; round < rounds; ++round) {
        // From the moment the card is being added (two pactl runs of a few ms each).
        const auto pluggedAt = Clock::now();
        pulse.plugHeadset();
        // Both directions must list the headset, since the switch that follows looks it up as
        // microphone and as speaker.
        plugged.push_back(msUntil(pluggedAt, [&] {
            return idOf(alice.getPlaybackDevices(), headset) >= 0 &&
                   idOf(alice.getCaptureDevices(), headset) >= 0;
        }));

        const auto switchedAt = Clock::now();
        // The ids are looked up again in each round, so nothing depends on a card keeping its id
        // when it is plugged in anew. The lookups fall inside the measured time.
        alice.setAudioDevices(idOf(alice.getCaptureDevices(), headset),
                              idOf(alice.getPlaybackDevices(), headset));
        // Shares its start with the next figure: this one ends when the call returns, the next
        // when the streams have moved.
        returned.push_back(std::chrono::duration<double, std::milli>(Clock::now() - switchedAt).count());
        switched.push_back(msUntil(switchedAt, [&] {
            const QStringList sinks = pulse.sinksOfStreams(pid);
            // An empty list has to be ruled out, because 0 of 0 streams on the headset would pass
            // as a finished move.
            return !sinks.isEmpty() && sinks.count(u"headset") == sinks.size();
        }));

        const auto backAt = Clock::now();
        // Going back before the card is pulled out means the unplug figure does not include moving
        // a running call off a vanishing device.
        alice.setAudioDevices(idOf(alice.getCaptureDevices(), laptopCard),
                              idOf(alice.getPlaybackDevices(), laptopCard));
        back.push_back(msUntil(backAt, [&] {
            const QStringList sinks = pulse.sinksOfStreams(pid);
            return !sinks.isEmpty() && sinks.count(u"speaker") == sinks.size();
        }));

        const auto unpluggedAt = Clock::now();
        pulse.unplugHeadset();
        // Here the playback list alone decides, unlike the plug-in figure, which waits for both
        // lists.
        unplugged.push_back(
            msUntil(unpluggedAt, [&] { return idOf(alice.getPlaybackDevices(), headset) < 0; }));
    }
    alice.hangupCall();

    std::printf("%d rounds; times in ms (min, median, max)\n", rounds);
    std::printf("%-44s %10s %10s %10s\n", "figure", "min", "median", "max");
    print("headset plugged in -> offered in the lists", plugged, "from the first pactl load-module");
    print("switch to headset: setAudioDevices returns", returned, "engine thread, choice stored");
    print("switch to headset in a call -> streams moved", switched, "polled with pactl (~10 ms a look)");
    print("switch back in a call -> streams moved", back, "polled with pactl (~10 ms a look)");
    print("headset pulled out -> gone from the lists", unplugged, "from the first pactl unload-module");
    logClose();
    return 0;
}
