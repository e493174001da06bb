// Registration and call set-up over tls (with SRTP) against udp, in one run against one Kamailio:
// two engines in this process, a caller and one that answers every call, on the same transport.
// Prints the figures and their ratio; nothing is asserted.
// Usage: kavren-bench-transport [--rounds N (3)] [--calls N (5)]
#include "BenchArguments.h"
#include "BenchEngines.h"
#include "app/Log.h"
#include "engine/VoipEngine.h"
#include "support/TestWorld.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

// The result for one transport. A failed registration counts as one failure, however many calls
// its round would have made, and a call that is not confirmed in time counts as one too.
struct Figures
{
    double registerMs = 0; // register -> 200, mean over the rounds (a fresh engine each)
    double inviteMs = 0;   // invite -> confirmed, mean over every call
    int failures = 0;
};

// Runs the same sequence for either transport against one server, which it only refers to and
// which must outlive it. options() and domain() hold all that differs between the transports;
// registered() and measure() are common to both, so the figures can be compared.
class Bench
{
public:
    explicit Bench(KamailioServer& sip)
        : m_sip(sip)
    {}

    VoipEngine::Options options(SipTransport transport) const
    {
        VoipEngine::Options options = benchEngineOptions();
        options.transport = transport;
        // The tls figures thus cover encrypted signalling and encrypted media together, not tls
        // alone.
        options.mediaEncryption =
            transport == SipTransport::Tls ? MediaEncryption::SrtpMandatory : MediaEncryption::None;
        options.caFile = m_sip.caFile();
        return options;
    }
    QString domain(SipTransport transport) const
    {
        return transport == SipTransport::Tls ? QStringLiteral("127.0.0.1:%1").arg(m_sip.tlsPort())
                                              : m_sip.domain();
    }

    // A registered engine as `user`; the time from registerSIPAccount to the 200 in `ms`.
    std::unique_ptr<VoipEngine> registered(RecordingListener& events, SipTransport transport,
                                           const QString& user, double& ms) const
    {
        // Construction and init() come before the timer starts, so only the registration itself is
        // measured.
        auto engine = std::make_unique<VoipEngine>(&events, VoipEngine::TextLookup{}, options(transport));
        engine->init(domain(transport));
        QElapsedTimer timer;
        timer.start();
        // Relies on the server's accounts having the user name plus "-pw" as password, "kav-pw"
        // for "kav".
        engine->registerSIPAccount(domain(transport), QString::fromLatin1(KamailioServer::realm), user,
                                   user + QStringLiteral("-pw"));
        // The engine is returned even after a time-out; -1 in `ms` is the only sign of it, so
        // callers have to check that before they use the time.
        ms =
            events.waitFor(QStringLiteral("registration 200"), 15s) ? double(timer.nsecsElapsed()) / 1e6 : -1;
        return engine;
    }

    Figures measure(SipTransport transport, int rounds, int calls)
    {
        Figures figures;
        // The callee registers once and stays for all rounds, while the caller is new in each. Its
        // registration time is not part of the figures.
        AnsweringListener answering;
        double ignored = 0;
        answering.engine = registered(answering, transport, QStringLiteral("callee"), ignored);
        const QString callee = m_sip.uriOf(QStringLiteral("callee"));
        int callsMeasured = 0;
        for (int round = 0; round < rounds; ++round) {
            // Declared before the caller's engine, which reports to it, so that it outlives the
            // engine at the end of each round.
            RecordingListener events;
            double ms = 0;
            auto caller = registered(events, transport, QStringLiteral("kav"), ms);
            if (ms < 0) {
                ++figures.failures;
                continue;
            }
            figures.registerMs += ms / rounds;
            for (int i = 0; i < calls; ++i) {
                // The list holds the events of all calls of this round; without this mark the
                // "confirmed" of the first call would satisfy the wait of the second.
                const std::size_t from = events.count();
                QElapsedTimer timer;
                timer.start();
                caller->inviteCall(callee);
                if (!events.waitFor(QStringLiteral("confirmed"), 15s, from)) {
                    ++figures.failures;
                    continue;
                }
                // A plain sum until the division after the loops. The time is taken before the
                // hang-up, so ending the call is not included.
                figures.inviteMs += double(timer.nsecsElapsed()) / 1e6;
                ++callsMeasured;
                caller->hangupCall();
                // Lets the call end before the next invite, so that calls do not overlap.
                events.waitFor(QStringLiteral("disconnected"), 10s, from);
            }
        }
        // Divides by the calls that were confirmed, not by those attempted: with 3 rounds of 5
        // calls and 2 failures, by 13. Without a confirmed call the mean stays 0.
        if (callsMeasured > 0)
            figures.inviteMs /= callsMeasured;
        return figures;
    }

private:
    KamailioServer& m_sip;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const BenchArguments arguments(app.arguments());
    const int rounds = arguments.number(QStringLiteral("--rounds"), 3);
    const int calls = arguments.number(QStringLiteral("--calls"), 5);
    QTemporaryDir logDir;
    logOpenAt(logDir.filePath(QStringLiteral("pjsip.log")));
    const std::unique_ptr<TestWorld> world = startEngineWorld();
    if (!world)
        return 1;
    Bench bench(world->sip());
    // One after the other: the engines of the udp run are gone when measure() returns, before the
    // tls run registers the same two users.
    const Figures udp = bench.measure(SipTransport::Udp, rounds, calls);
    const Figures tls = bench.measure(SipTransport::Tls, rounds, calls);
    std::printf("%-40s %10s %10s %10s\n", "figure (ms)", "udp", "tls+srtp", "tls/udp");
    const auto row = [](const char* name, double plain, double secure) {
        // The ratio is tls over udp: 2.0 ms and 5.0 ms give 2.50. It prints as 0.00 when there is
        // no udp figure to divide by.
        std::printf("%-40s %10.1f %10.1f %10.2f\n", name, plain, secure, plain > 0 ? secure / plain : 0.0);
    };
    row("register -> 200 (fresh engine, mean)", udp.registerMs, tls.registerMs);
    row("invite -> confirmed (mean)", udp.inviteMs, tls.inviteMs);
    std::printf("%d rounds of %d calls each; failures: udp %d, tls %d\n", rounds, calls, udp.failures,
                tls.failures);
    // All engines were destroyed inside measure(), and logDir, which holds the log file, is
    // removed only after this.
    logClose();
    return udp.failures + tls.failures > 0 ? 1 : 0;
}
