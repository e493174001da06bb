// Whether and how soon the customer can be reached, in three figures against the operator on
// loopback: the idle traffic that the check of the registrar's binding costs beside the keep-alives
// alone, the time from SIGTERM to the end of the whole program (registered and idle, and in a
// call; with the SIP server live and stopped), and the time from a restart of the registrar to a
// call that rings (registrations kept in memory, and in a database for reference). Prints the
// figures; nothing is asserted.
// Usage: kavren-bench-reach [--rounds N (5)] [--idle SECONDS (300)] [--check-every SECONDS (25)]
//   --idle: the window of the idle traffic, extrapolated to an hour (300 s: one renewal of the
//   registration, whole periods of the keep-alives and the checks); --check-every: the period of
//   the binding check (the program's unless given; short only to run the benchmark quickly).
#include "BenchArguments.h"
#include "IdleTraffic.h"
#include "ProgramEnd.h"
#include "ProgramHost.h"
#include "RestartReach.h"
#include "app/Log.h"
#include "engine/EngineSession.h"
#include "support/OperatorWorld.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The rounds' spread: "min / median / max" and the failed rounds.
void printSpread(const char* name, std::vector<double> values, int failures)
{
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        std::printf("%-42s %10s %10s %10s %9d\n", name, "-", "-", "-", failures);
        return;
    }
    const std::size_t middle = values.size() / 2;
    const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    std::printf("%-42s %10.0f %10.0f %10.0f %9d\n", name, values.front(), median, values.back(), failures);
}

// Measures `rounds` times and prints the spread of the figures (min, median, max) with the failed
// rounds, which it returns.
int printRounds(const char* name, int rounds, const std::function<std::optional<double>()>& measureOnce)
{
    std::vector<double> values;
    for (int round = 0; round < rounds; ++round)
        if (const std::optional<double> value = measureOnce())
            values.push_back(*value);
    const int failures = rounds - static_cast<int>(values.size());
    printSpread(name, std::move(values), failures);
    std::fflush(stdout);
    return failures;
}

int printIdleTraffic(const IdleTraffic::Figures& figures, std::chrono::milliseconds checkPeriod)
{
    if (!figures.valid)
        return 1;
    const double perHour = 3600 / figures.windowSeconds;
    std::printf("idle traffic between a registered engine and its registrar, per hour (both directions; "
                "from a %.0f s window; keep-alives every %lld s, binding check every %lld s):\n",
                figures.windowSeconds, static_cast<long long>(EngineSession::keepAlivePeriodMs / 1000),
                static_cast<long long>(checkPeriod.count() / 1000));
    std::printf("%-42s %10s %10s %10s %10s\n", "", "packets", "bytes", "OPTIONS", "REGISTER");
    const auto row = [&](const char* name, const IdleTraffic::Side& side) {
        std::printf("%-42s %10.0f %10.0f %10.0f %10.0f\n", name, side.packets * perHour,
                    double(side.bytes) * perHour, side.checks * perHour, side.registers * perHour);
    };
    row("keep-alives alone", figures.keepAlivesOnly);
    row("keep-alives and the binding check", figures.checked);
    if (figures.keepAlivesOnly.packets > 0) {
        const double packets = double(figures.checked.packets) / figures.keepAlivesOnly.packets;
        const double bytes = double(figures.checked.bytes) / double(figures.keepAlivesOnly.bytes);
        std::printf("%-42s %10.2f %10.2f\n", "with the check / keep-alives alone", packets, bytes);
        std::printf("%-42s %+9.0f%% %+9.0f%%\n", "the check's extra share", 100 * (packets - 1),
                    100 * (bytes - 1));
    } else {
        std::printf("no keep-alive in the window: no ratio (a window of whole keep-alive periods has one)\n");
    }
    std::printf("(bytes: whole IP packets; the registration is renewed every %lld s, counted when the window "
                "holds a renewal)\n",
                static_cast<long long>(EngineOptions{}.registrationInterval.count()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The program itself, started by this benchmark: --program SERVICE_URL PIN [NUMBER].
    if (argc >= 4 && std::strcmp(argv[1], "--program") == 0)
        return runProgramHost(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                              argc >= 5 ? QString::fromLocal8Bit(argv[4]) : QString());

    QCoreApplication app(argc, argv);
    const BenchArguments arguments(app.arguments());
    const int rounds = arguments.number(QStringLiteral("--rounds"), 5);
    const auto idle = std::chrono::seconds(arguments.number(QStringLiteral("--idle"), 300));
    const std::chrono::milliseconds checkPeriod = std::chrono::seconds(arguments.number(
        QStringLiteral("--check-every"),
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(EngineOptions{}.bindingCheckPeriod).count())));

    QTemporaryDir dir;
    logOpenAt(dir.filePath(QStringLiteral("pjsip.log")));
    TestWorld world(OperatorWorld::plan(QStringLiteral(KAVREN_OPERATOR_SIM)).keyring());
    // A second registrar beside the world's, with the registrations in memory only.
    const BenchAccount customer{QString::fromLatin1(OperatorWorld::reference),
                                QString::fromLatin1(OperatorWorld::referencePassword)};
    const BenchAccount caller{QString::fromLatin1(OperatorWorld::farEnd),
                              QString::fromLatin1(OperatorWorld::farEndPassword)};
    KamailioServer::Options inMemory;
    inMemory.volatileRegistrations = true;
    KamailioServer volatileSip({{customer.user, customer.password}, {caller.user, caller.password}},
                               inMemory);
    if (!world.isReady() || !volatileSip.isReady()) {
        std::fprintf(stderr, "the world did not start:\n%s\n%s", qPrintable(world.problems()),
                     volatileSip.output().right(2000).constData());
        return 1;
    }
    std::printf("world (sound server, two SIP servers, simulator, keyring) started in %lld ms; %d rounds\n",
                static_cast<long long>(world.startTime().count()), rounds);
    int failures = 0;

    // Both registrars serve the same account, so that both sides send the same requests.
    failures += printIdleTraffic(IdleTraffic(world.sip(), volatileSip, customer, checkPeriod).measure(idle),
                                 checkPeriod);

    std::printf("\n%-42s %10s %10s %10s %9s\n", "SIGTERM to the program's end (ms)", "min", "median", "max",
                "failures");
    {
        ProgramEnd programEnd(world, QCoreApplication::applicationFilePath());
        if (!programEnd.isReady()) {
            std::fprintf(stderr, "the far end did not register\n");
            return 1;
        }
        const ProgramEnd::Case cases[] = {{"registered, idle, server live", false, false},
                                          {"registered, idle, server stopped", false, true},
                                          {"in a call, server live", true, false},
                                          {"in a call, server stopped", true, true}};
        for (const ProgramEnd::Case& c : cases)
            failures += printRounds(c.name, rounds, [&] { return programEnd.measureOnce(c); });
    }
    std::printf("(the program as its own process, logged in with its stored PIN; the server stopped with "
                "SIGSTOP before the signal)\n");

    std::printf("\n%-42s %10s %10s %10s %9s\n", "registrar restart to a call that rings (ms)", "min",
                "median", "max", "failures");
    const auto restarts = [&](const char* name, KamailioServer& sip) {
        const RestartReach reach(sip, customer, caller, checkPeriod);
        failures += printRounds(name, rounds, [&] { return reach.measureOnce(checkPeriod + 60s); });
    };
    restarts("registrations in memory", volatileSip);
    restarts("registrations in a database (reference)", world.sip());
    std::printf("(from the restarted server answering to the customer's engine ringing; each restart at a "
                "random point of the %lld s check cycle)\n",
                static_cast<long long>(checkPeriod.count() / 1000));
    logClose();
    return failures > 0 ? 1 : 0;
}
