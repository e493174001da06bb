// Whole-engine figures in one process against Kamailio, a linphonec answering the calls:
// registration and call set-up times, CPU in a call per codec, idle CPU, memory over many calls.
// Hot code only; the program beside other user agents, each as its own process, is bench/peers.
// Usage: kavren-bench-engine [--seconds N (30)] [--calls N (50)]
#include "BenchArguments.h"
#include "BenchEngines.h"
#include "Linphonec.h"
#include "app/Log.h"
#include "engine/VoipEngine.h"
#include "support/RecordingListener.h"
#include "support/TestWorld.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figure
{
    QString name;
    double engine = -1;
    QString target;
};

void print(const std::vector<Figure>& figures)
{
    std::printf("%-34s %14s  %s\n", "figure", "VoipEngine", "target");
    for (const Figure& f : figures)
        std::printf("%-34s %14.3f  %s\n", qPrintable(f.name), f.engine, qPrintable(f.target));
}

// The engine as the caller, with its listener.
struct EngineSide
{
    RecordingListener events;
    std::unique_ptr<VoipEngine> engine;

    double timed(const std::function<void()>& action, const QString& event,
                 std::chrono::milliseconds timeout = 15s)
    {
        const std::size_t from = events.count();
        QElapsedTimer timer;
        timer.start();
        action();
        return events.waitFor(event, timeout, from) ? double(timer.nsecsElapsed()) / 1e6 : -1;
    }
    double call(const QString& uri)
    {
        return timed([&] { engine->inviteCall(uri); }, QStringLiteral("confirmed"));
    }
    void hangup()
    {
        const std::size_t from = events.count();
        engine->hangupCall();
        events.waitFor(QStringLiteral("disconnected"), 10s, from);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const BenchArguments arguments(app.arguments());
    const int seconds = arguments.number(QStringLiteral("--seconds"), 30);
    const int calls = arguments.number(QStringLiteral("--calls"), 50);
    QTemporaryDir logDir;
    logOpenAt(logDir.filePath(QStringLiteral("pjsip.log")));

    const std::unique_ptr<TestWorld> world = startEngineWorld();
    if (!world)
        return 1;
    std::printf("world (PulseAudio, Kamailio) started in %lld ms\n",
                static_cast<long long>(world->startTime().count()));
    PulseAudioServer& pulse = world->pulse();
    KamailioServer& sip = world->sip();
    const QString realm = QString::fromLatin1(KamailioServer::realm);
    const QString calleeUri = sip.uriOf(QStringLiteral("callee"));
    // The answering peer: linphonec with auto-answer (its own process), or, where linphonec does
    // not register here, a second engine that answers every call (its CPU then counts as ours).
    Linphonec callee(sip.domain(), realm, QStringLiteral("callee"), QStringLiteral("callee-pw"), true,
                     pulse.serverAddress());
    const bool linphonecWorks = callee.waitRegistered(10s) >= 0;
    AnsweringListener answering;
    if (!linphonecWorks) {
        std::fprintf(stderr, "linphonec did not register with Kamailio here: a second engine in this process "
                             "answers the calls\n");
        answering.engine = registeredEngine(answering, sip.domain(),
                                            {QStringLiteral("callee"), QStringLiteral("callee-pw")});
    }

    std::vector<Figure> figures;
    EngineSide ours;
    VoipEngine::Options options;
    options.startProbe = false;
    ours.engine = std::make_unique<VoipEngine>(&ours.events, VoipEngine::TextLookup{}, options);
    ours.engine->init(sip.domain());
    std::this_thread::sleep_for(1s);

    // Registration.
    Figure reg{QStringLiteral("register -> 200 (ms)"), -1, QString()};
    reg.engine = ours.timed(
        [&] {
            ours.engine->registerSIPAccount(sip.domain(), realm, QStringLiteral("kav"),
                                            QStringLiteral("kav-pw"));
        },
        QStringLiteral("registration 200"));
    figures.push_back(reg);

    // Idle, registered.
    Figure idle{QStringLiteral("idle CPU, % of a core"), -1, QStringLiteral("<= 0.5 %")};
    {
        const double ownBefore = ownCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        idle.engine = (ownCpuSeconds() - ownBefore) * 100 / seconds;
    }
    figures.push_back(idle);

    // Call set-up, the mean of five.
    Figure setup{QStringLiteral("invite -> confirmed (ms, mean of 5)"), 0, QString()};
    for (int i = 0; i < 5; ++i) {
        setup.engine += ours.call(calleeUri) / 5;
        ours.hangup();
        std::this_thread::sleep_for(300ms);
    }
    figures.push_back(setup);
    Figure rssOne{QStringLiteral("RSS after 1 call (KiB)"), double(rssKiBOf(getpid())), QString()};

    // CPU in a call, per codec.
    for (const CodecInfo& codec : ours.engine->getCodecs()) {
        Figure cpu{QStringLiteral("CPU s in %1 s call, %2").arg(seconds).arg(codec.id), -1, QString()};
        ours.engine->setPreferredCodec(&codec);
        const QString mime = codec.id.section(u'/', 0, 0);
        const int rate = codec.id.section(u'/', 1, 1).toInt();
        // The answering linphonec takes only this codec too (it leaves some off by default).
        if (linphonecWorks)
            callee.selectCodec(mime, rate);
        if (ours.call(calleeUri) >= 0) {
            const double before = ownCpuSeconds();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            cpu.engine = ownCpuSeconds() - before;
            ours.hangup();
        }
        figures.push_back(cpu);
        std::this_thread::sleep_for(500ms);
    }

    // Memory over many calls, with the first codec of the table on the answering side again.
    const QString first = ours.engine->getCodecs().front().id;
    ours.engine->setPreferredCodec(&ours.engine->getCodecs().front());
    if (linphonecWorks)
        callee.selectCodec(first.section(u'/', 0, 0), first.section(u'/', 1, 1).toInt());
    for (int i = 1; i < calls; ++i) {
        ours.call(calleeUri);
        ours.hangup();
    }
    std::this_thread::sleep_for(1s);
    Figure rssMany{QStringLiteral("RSS after %1 calls (KiB)").arg(calls), double(rssKiBOf(getpid())),
                   QStringLiteral("within 5 % of after 1")};
    figures.push_back(rssOne);
    figures.push_back(rssMany);
    Figure growth{QStringLiteral("RSS growth 1 -> %1 calls (%)").arg(calls),
                  (rssMany.engine - rssOne.engine) * 100 / rssOne.engine, QStringLiteral("<= 5 %")};
    figures.push_back(growth);

    print(figures);
    ours.engine.reset();
    logClose();
    return 0;
}
