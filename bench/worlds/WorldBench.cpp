// How long the tests' worlds take to start and to stop, per preset: the engine's (a sound server and
// Kamailio), the laptop-shaped one, the operator's (the main window's: sound, Kamailio and the
// simulator), the dialogs' (a keyring and the simulator), the settings dialog's (the same with a
// sound server), the notifications' (a bus and a notification server) and the demo's stack (its
// own script with the test numbers). Every integration test pays one start and one stop. Beside the
// start of the pieces side by side, the start of the same pieces one after another.
// Usage: kavren-bench-worlds [--rounds N (5)] [--without-demo]
#include "support/OperatorWorld.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Preset
{
    const char* name;
    std::function<TestWorld::Plan()> plan;
};

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? -1 : samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    bool demo = true;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = std::max(1, QByteArray(argv[++i]).toInt());
        else if (QByteArray(argv[i]) == "--without-demo")
            demo = false;
    }
    const QString simulator = QStringLiteral(KAVREN_OPERATOR_SIM);
    const QString data = QStringLiteral(KAVREN_SIM_DATA);
    const std::vector<KamailioServer::Account> accounts{{QStringLiteral("alice"), QStringLiteral("alice-pw")},
                                                        {QStringLiteral("bob"), QStringLiteral("bob-pw")}};
    std::vector<Preset> presets{
        {"engine (sound, Kamailio)", [&] { return TestWorld::Plan().sound().sip(accounts); }},
        {"laptop engine",
         [&] {
             return TestWorld::Plan().sound({PulseAudioServer::Shape::Laptop, {}}).sip(accounts);
         }},
        {"operator (sound, Kamailio, simulator)", [&] { return OperatorWorld::plan(simulator); }},
        {"dialogs (keyring, simulator)",
         [&] { return TestWorld::Plan().keyring().simulator(simulator, data); }},
        {"settings (keyring, simulator, sound)",
         [&] { return TestWorld::Plan().keyring().simulator(simulator, data).sound(); }},
        {"notifications (bus, server)", [] { return TestWorld::Plan().notifications(); }},
    };
    if (demo)
        presets.push_back({"demo stack (its script)", [&] {
                               return TestWorld::Plan().demoStack({QStringLiteral(KAVREN_OPERATOR_SIM_SCRIPT),
                                                                   QStringLiteral(KAVREN_BUILD_DIR), data});
                           }});

    std::printf("%-40s %12s %16s %8s  (medians of %d rounds, ms)\n", "world", "start", "one by one", "stop",
                rounds);
    int failures = 0;
    // The start of a world (side by side or one after another) and its stop; false when it failed.
    const auto measure = [&](const Preset& preset, bool oneByOne, std::vector<double>& starts,
                             std::vector<double>& stops) {
        TestWorld::Plan plan = preset.plan();
        auto world = std::make_unique<TestWorld>(oneByOne ? plan.oneAfterAnother() : plan);
        if (!world->isReady()) {
            std::fprintf(stderr, "%s did not start:\n%s", preset.name, qPrintable(world->problems()));
            ++failures;
            return false;
        }
        starts.push_back(double(world->startTime().count()));
        QElapsedTimer stop;
        stop.start();
        world.reset();
        stops.push_back(double(stop.elapsed()));
        return true;
    };
    for (const Preset& preset : presets) {
        std::vector<double> starts;
        std::vector<double> oneByOne;
        std::vector<double> stops;
        for (int round = 0; round < rounds; ++round)
            if (!measure(preset, false, starts, stops) || !measure(preset, true, oneByOne, stops))
                break;
        std::printf("%-40s %12.0f %16.0f %8.0f\n", preset.name, median(starts), median(oneByOne),
                    median(stops));
    }
    return failures == 0 ? 0 : 1;
}
