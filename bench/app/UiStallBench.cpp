// How long the windows' thread is kept from its events while the account service is slow: a
// 10 ms timer on that thread records its worst lateness during (a) a login against a service that
// drips its answer, (b) a 30 s call while every credit refresh drips, (c) opening the three
// account pages against a slow service, (d) both volume sliders moved for 5 s while every answer
// of the sound server comes late. Prints figures only; nothing here passes or fails.
//
//   bench_ui_stall [drip bytes per second (default 20)] [call seconds (default 30)]
//                  [sound server delay ms (default 300)]

#include "account/AccountWorker.h"
#include "account/VoipConfig.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "engine/VoipEngine.h"
#include "main/CRudeZudizApp.h"
#include "support/OperatorWorld.h"
#include "support/RecordingListener.h"
#include "support/SimControl.h"
#include "support/SlowSoundServer.h"
#include "support/UiStallProbe.h"
#include "ui/windows/CLoginDlg.h"
#include "ui/windows/CRudeZudizDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

constexpr const char* pin = OperatorWorld::pin;
constexpr const char* farEnd = OperatorWorld::farEnd;

void report(const char* what, const UiStallProbe& probe, qint64 elapsedMs)
{
    std::printf("%s: worst stall %lld ms over %lld ms\n", what, static_cast<long long>(probe.worstStallMs()),
                static_cast<long long>(elapsedMs));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int drip = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int callSeconds = argc > 2 ? std::max(6, atoi(argv[2])) : 30;
    const int soundDelayMs = argc > 3 ? std::max(0, atoi(argv[3])) : 300;

    QTemporaryDir dir;
    logOpenAt(dir.filePath(QStringLiteral("pjsip.log")));
    OperatorWorld world(QStringLiteral(KAVREN_OPERATOR_SIM));
    if (!world.isReady()) {
        std::fprintf(stderr, "the operator did not start: %s\n", qPrintable(world.problems()));
        return 1;
    }
    // The window reaches the sound server through a relay that (d) slows down.
    SlowSoundServer slowSound(world.pulse().serverAddress(), std::chrono::milliseconds(0));
    const QString sim = world.simUrl();
    VoipConfig config;
    config.setServiceBaseUrl(sim);
    VoipLangText texts;
    texts.init(config.languages().first());
    AccountWorker worker;

    // (a) The login dialog while the auth answer drips.
    SimControl::setSlow(sim, QStringLiteral("auth"), 0, drip);
    {
        CLoginDlg login(nullptr, config, texts, &worker);
        login.show();
        auto* pinEdit = login.findChild<QLineEdit*>(QStringLiteral("pinEdit"));
        pinEdit->setText(QString::fromLatin1(pin));
        QElapsedTimer clock;
        clock.start();
        UiStallProbe probe;
        QTest::keyClick(pinEdit, Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 600000)) {
            std::fprintf(stderr, "the login did not get through\n");
            return 1;
        }
        report("(a) login, answer dripping", probe, clock.elapsed());
    }

    // (b) A call while every credit refresh drips.
    CRudeZudizDlg::Options options;
    options.engine.startProbe = false;
    options.accountWorker = &worker;
    QStringList opened;
    options.urlOpener = [&opened](const QString& url) {
        opened << url;
        return 42;
    };
    SimControl::setSlow(sim, QStringLiteral("auth"), 0, 0);
    CRudeZudizDlg window(config, texts, CRudeZudizApp::withSoundServer(options));
    if (!window.initDialog())
        return 1;
    window.show();
    if (!QTest::qWaitFor([&] { return window.engine().isRegistered(); }, 20000)) {
        std::fprintf(stderr, "no registration\n");
        return 1;
    }
    RecordingListener peerEvents;
    VoipEngine::Options peerOptions;
    peerOptions.startProbe = false;
    VoipEngine peer(
        &peerEvents, [](const char* key) { return QString::fromLatin1(key); }, peerOptions);
    peer.init(world.sip().domain());
    peer.registerSIPAccount(world.sip().domain(), QString::fromLatin1(KamailioServer::realm),
                            QString::fromLatin1(farEnd), QString::fromLatin1(OperatorWorld::farEndPassword));
    if (!peerEvents.waitFor(QStringLiteral("registration 200"))) {
        std::fprintf(stderr, "the far end did not register\n");
        return 1;
    }
    auto* callButton = window.findChild<QPushButton*>(QStringLiteral("callButton"));
    // A press before the window has handled its registration event is ignored.
    if (!QTest::qWaitFor([&] { return callButton->isEnabled(); }, 10000)) {
        std::fprintf(stderr, "the Call button stayed disabled\n");
        return 1;
    }
    window.findChild<QComboBox*>(QStringLiteral("numberBox"))->setEditText(QString::fromLatin1(farEnd));
    QTest::mouseClick(callButton, Qt::LeftButton);
    if (!QTest::qWaitFor(
            [&] { return peerEvents.waitFor(QStringLiteral("incoming"), std::chrono::milliseconds(0)); },
            10000)) {
        std::fprintf(stderr, "the call did not reach the far end\n");
        return 1;
    }
    SimControl::setSlow(sim, QStringLiteral("auth"), 0, drip);
    const int refreshesBefore = SimControl::arrivals(sim, QStringLiteral("auth"));
    peer.answerCall();
    if (!QTest::qWaitFor([&] { return window.engine().getCallState() == CallState::Connected; }, 10000)) {
        std::fprintf(stderr, "the call did not connect\n");
        return 1;
    }
    {
        QElapsedTimer clock;
        clock.start();
        UiStallProbe probe;
        QTest::qWait(callSeconds * 1000);
        report("(b) call, every credit refresh dripping", probe, clock.elapsed());
        std::printf("    credit requests during the call: %d\n",
                    SimControl::arrivals(sim, QStringLiteral("auth")) - refreshesBefore);
        clock.restart();
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("hangupButton")), Qt::LeftButton);
        if (QTest::qWaitFor([&] { return window.engine().getCallState() == CallState::Idle; }, 10000))
            std::printf("    Hangup → idle: %lld ms\n", static_cast<long long>(clock.elapsed()));
        else
            std::printf("    Hangup → idle: not within 10 s\n");
    }

    // (c) The three account pages against a slow service: each answer waits 2 s, then drips.
    SimControl::setSlow(sim, QStringLiteral("websession"), 2000, drip);
    {
        QElapsedTimer clock;
        clock.start();
        UiStallProbe probe;
        for (const char* button : {"speedDialButton", "smsButton", "callReportButton"}) {
            const qsizetype before = opened.size();
            QTest::mouseClick(window.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return opened.size() > before; }, 60000)) {
                std::fprintf(stderr, "%s opened nothing\n", button);
                return 1;
            }
        }
        report("(c) account pages, service slow", probe, clock.elapsed());
    }
    SimControl::setSlow(sim, QStringLiteral("auth"), 0, 0);

    // (d) Both sliders moved continuously while the sound server answers late.
    {
        auto* speaker = window.findChild<QSlider*>(QStringLiteral("speakerSlider"));
        auto* microphone = window.findChild<QSlider*>(QStringLiteral("micSlider"));
        slowSound.setDelay(std::chrono::milliseconds(soundDelayMs));
        int step = 0;
        QTimer mover;
        QObject::connect(&mover, &QTimer::timeout, [&] {
            ++step;
            speaker->setValue(step % 101);
            microphone->setValue(100 - step % 101);
        });
        QElapsedTimer clock;
        clock.start();
        UiStallProbe probe;
        mover.start(15);
        QTest::qWait(5000);
        mover.stop();
        std::printf("(d) sound server %d ms late, %d slider moves: ", soundDelayMs, 2 * step);
        report("both sliders", probe, clock.elapsed());
        slowSound.setDelay(std::chrono::milliseconds(0));
    }
    logClose();
    return 0;
}
