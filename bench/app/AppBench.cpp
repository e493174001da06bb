// Whole-program figures of the main window against the local operator: login to registration,
// Call to the INVITE reaching the far end, idle CPU shown and hidden, memory after many calls.
// Prints figures only; nothing here passes or fails on a time. The program beside other user
// agents, each as its own process, is bench/peers.
//
//   bench_app [idle-seconds (default 60)] [calls (default 50)]

#include "account/VoipConfig.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "engine/VoipEngine.h"
#include "main/CRudeZudizApp.h"
#include "support/OperatorWorld.h"
#include "support/RecordingListener.h"
#include "ui/windows/CRudeZudizDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr const char* pin = OperatorWorld::pin;
constexpr const char* farEnd = OperatorWorld::farEnd;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// The share of one core that this process used while the event loop ran for `seconds`. A plain
// event loop: QTest::qWait would wake every 10 ms by itself and count as the program's work.
double idleCpuPercent(int seconds)
{
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (cpuSeconds() - before) / (double(wall.elapsed()) / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int calls = argc > 2 ? std::max(1, atoi(argv[2])) : 50;

    QTemporaryDir dir;
    logOpenAt(dir.filePath(QStringLiteral("pjsip.log")));
    OperatorWorld world(QStringLiteral(KAVREN_OPERATOR_SIM));
    if (!world.isReady()) {
        std::fprintf(stderr, "the operator did not start: %s\n", qPrintable(world.problems()));
        return 1;
    }
    KamailioServer& sip = world.sip();

    VoipConfig config;
    config.setServiceBaseUrl(world.simUrl());
    VoipLangText texts;
    texts.init(config.languages().first());

    // Login button → registration 200.
    QElapsedTimer clock;
    clock.start();
    if (!config.authorize(QString::fromLatin1(pin), config.languages().first())) {
        std::fprintf(stderr, "login refused\n");
        return 1;
    }
    const qint64 authorizeMs = clock.elapsed();
    CRudeZudizDlg::Options options;
    options.engine.probeAddress = "127.0.0.1"; // the link probe runs as in the program
    CRudeZudizDlg window(config, texts, CRudeZudizApp::withSoundServer(options));
    if (!window.initDialog())
        return 1;
    window.show();
    if (!QTest::qWaitFor([&] { return window.engine().isRegistered(); }, 20000)) {
        std::fprintf(stderr, "no registration\n");
        return 1;
    }
    std::printf("login → registration 200: %lld ms (authorisation %lld ms)\n", clock.elapsed(), authorizeMs);
    const long rssAfterStart = rssKiB();

    RecordingListener peerEvents;
    VoipEngine::Options peerOptions;
    peerOptions.startProbe = false;
    auto peerEngine = std::make_unique<VoipEngine>(
        &peerEvents, [](const char* key) { return QString::fromLatin1(key); }, peerOptions);
    VoipEngine& peer = *peerEngine;
    peer.init(sip.domain());
    peer.registerSIPAccount(sip.domain(), QString::fromLatin1(KamailioServer::realm),
                            QString::fromLatin1(farEnd), QString::fromLatin1(OperatorWorld::farEndPassword));
    if (!peerEvents.waitFor(QStringLiteral("registration 200"))) {
        std::fprintf(stderr, "the far end did not register\n");
        return 1;
    }

    auto* numberBox = window.findChild<QComboBox*>(QStringLiteral("numberBox"));
    auto* callButton = window.findChild<QPushButton*>(QStringLiteral("callButton"));
    auto* hangupButton = window.findChild<QPushButton*>(QStringLiteral("hangupButton"));

    // The verification round trip alone, then Call → INVITE at the far end.
    clock.restart();
    config.verifyCall(QString::fromLatin1(farEnd));
    const qint64 verifyMs = clock.elapsed();

    long rssAfterFirst = 0;
    qint64 firstInviteMs = 0;
    qint64 totalInviteMs = 0;
    for (int i = 0; i < calls; ++i) {
        const auto seen = std::size_t(peerEvents.texts().size());
        // The window enables Call once its own event about the registration (or the last call's
        // end) has been handled; a press before that is ignored, as a user's would be.
        if (!QTest::qWaitFor([&] { return callButton->isEnabled(); }, 10000)) {
            std::fprintf(stderr, "call %d: the Call button stayed disabled\n", i + 1);
            return 1;
        }
        numberBox->setEditText(QString::fromLatin1(farEnd));
        clock.restart();
        QTest::mouseClick(callButton, Qt::LeftButton);
        if (!QTest::qWaitFor(
                [&] {
                    return peerEvents.waitFor(QStringLiteral("incoming"), std::chrono::milliseconds(0), seen);
                },
                10000)) {
            std::fprintf(stderr, "call %d did not reach the far end\n", i + 1);
            return 1;
        }
        const qint64 inviteMs = clock.elapsed();
        totalInviteMs += inviteMs;
        if (i == 0)
            firstInviteMs = inviteMs;
        peer.answerCall();
        const bool connected =
            QTest::qWaitFor([&] { return window.engine().getCallState() == CallState::Connected; }, 10000);
        QTest::mouseClick(hangupButton, Qt::LeftButton);
        const bool ended = QTest::qWaitFor(
            [&] { return window.engine().getCallState() == CallState::Idle && callButton->isEnabled(); },
            10000);
        if (!connected || !ended) {
            std::fprintf(stderr, "call %d did not connect and end\n", i + 1);
            return 1;
        }
        if (i == 0)
            rssAfterFirst = rssKiB();
    }
    std::printf("verification round trip: %lld ms\n", verifyMs);
    std::printf("Call → INVITE at the far end: first %lld ms, mean %.1f ms over %d calls\n", firstInviteMs,
                double(totalInviteMs) / calls, calls);
    const long rssAfterAll = rssKiB();
    std::printf(
        "RSS after start %ld KiB, after 1 call %ld KiB, after %d calls %ld KiB (%+.1f %% against 1 call)\n",
        rssAfterStart, rssAfterFirst, calls, rssAfterAll,
        rssAfterFirst > 0 ? 100.0 * double(rssAfterAll - rssAfterFirst) / double(rssAfterFirst) : 0.0);

    // From here on only the program runs: the far end is gone.
    peerEngine.reset();
    std::printf("idle CPU, window shown: %.2f %% of a core over %d s\n", idleCpuPercent(idleSeconds),
                idleSeconds);
    window.hide(); // what minimising to the tray leaves running
    std::printf("idle CPU, window hidden: %.2f %% of a core over %d s\n", idleCpuPercent(idleSeconds),
                idleSeconds);
    std::fflush(stdout);
    logClose();
    return 0;
}
