/*
 * Sets up a simulated operator and, on request, the main window and a second engine as the far end
 * of a call. SetUp starts the operator and points config at its address before the login;
 * openWindow and startPeer then add the two user agents, each with its own engine. All of them
 * work against the one OperatorWorld in m_world, which the small forwarding helpers also reach.
 * Window, peer and operator must go down in that order, which TearDown sees to. A failed ASSERT in
 * a helper ends just that helper, not the calling test.
 */
#pragma once

#include "account/VoipConfig.h"
#include "app/VoipLangText.h"
#include "engine/VoipEngine.h"
#include "main/CRudeZudizApp.h"
#include "support/LogFixture.h"
#include "support/ModalAnswers.h"
#include "support/OperatorWorld.h"
#include "support/RecordingListener.h"
#include "ui/windows/CRudeZudizDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTest>
#include <memory>

// The whole world of the main window for one test: the operator on loopback (OperatorWorld), the
// customer logged in, and a second user agent (an engine of its own) registered as the far end.
class MainWindowWorld : public LogFixture
{
protected:
    static constexpr const char* pin = OperatorWorld::pin;
    static constexpr const char* strangerPin = OperatorWorld::strangerPin;
    static constexpr const char* customer = OperatorWorld::customer;
    static constexpr const char* farEnd = OperatorWorld::farEnd;
    static constexpr const char* refusedNumber = OperatorWorld::refusedNumber;

    void SetUp() override
    {
        LogFixture::SetUp();
        m_world = std::make_unique<OperatorWorld>(QStringLiteral(KAVREN_OPERATOR_SIM));
        // A fatal failure here makes gtest skip the test body but still run TearDown, where window
        // and m_peer are empty and their reset does nothing.
        ASSERT_TRUE(m_world->isReady()) << m_world->problems().toStdString();
        m_simUrl = m_world->simUrl();
        texts.init(config.languages().first());
        // The address goes in before authorize, so the login runs on a config that already points
        // at the simulator. first() needs at least one language in the list.
        config.setServiceBaseUrl(m_simUrl);
        ASSERT_TRUE(config.authorize(QString::fromLatin1(pin), config.languages().first()));
    }

    void TearDown() override
    {
        // The engines go before the servers they are registered with. Left to the destructors,
        // members would die in reverse order of declaration: m_world would go before window, and
        // so would openedUrls, which the window's urlOpener writes to.
        window.reset();
        m_peer.reset();
        m_world.reset();
        LogFixture::TearDown();
    }

    // The simulator's account gets a new credit.
    bool setCredit(double value)
    {
        QNetworkAccessManager network;
        QUrl url(m_simUrl + QStringLiteral("/sim/credit"));
        // Both parameters travel in the query and the body stays empty: setCredit(12.5) sends
        // value=12.5.
        url.setQuery(QStringLiteral("user=%1&value=%2").arg(QString::fromLatin1(customer)).arg(value));
        QNetworkRequest request(url);
        // Qt logs a warning for a POST without a content type, even when the body is empty.
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        // Declared after network, so the reply is deleted first and the manager never deletes it a
        // second time.
        std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray()));
        // The wait runs the event loop, without which the request would make no progress. On a
        // time-out the reply is destroyed unfinished and the caller gets false.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
            return false;
        return reply->error() == QNetworkReply::NoError;
    }

    // The main window, initialised and shown, registered.
    void openWindow(const VoipEngine::Options& engine = testEngineOptions())
    {
        openWindowUnregistered(engine);
        // Registration completes asynchronously, so the checks go outwards from the engine to the
        // button and then the label. Each has its own time limit; together they can take 20
        // seconds before the last one fails.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->engine().isRegistered(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return callButton()->isEnabled(); }, 5000));
        // The buttons follow the engine's flag, the status line its queued report: on a busy
        // machine the button can be enabled a moment before the line says so.
        const QString registered = formatText(text("IDS_REGISTRATION_STATUS"), QStringLiteral("OK"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return labelText("registrationLabel") == registered; }, 5000))
            << labelText("registrationLabel").toStdString();
    }

    // Options passed by a test replace these completely, so such a test must switch startProbe off
    // itself if it does not want the probe.
    static VoipEngine::Options testEngineOptions()
    {
        VoipEngine::Options options;
        options.startProbe = false;
        return options;
    }

    void openWindowUnregistered(const VoipEngine::Options& engine = testEngineOptions())
    {
        CRudeZudizDlg::Options options;
        options.engine = engine;
        // Records the address instead of starting a browser, so a test can compare openedUrls.
        options.urlOpener = [this](const QString& url) {
            openedUrls << url;
            return 42;
        };
        // Both fields are read here, so a test has to set them before it opens the window.
        options.notificationBus = notificationBus;
        options.timers = timers;
        window = std::make_unique<CRudeZudizDlg>(config, texts, CRudeZudizApp::withSoundServer(options));
        ASSERT_TRUE(window->initDialog());
        window->show();
    }

    // The far end, registered as farEnd.
    void startPeer()
    {
        VoipEngine::Options options;
        options.startProbe = false;
        // The text lookup returns the key itself, so the peer needs no language texts.
        m_peer = std::make_unique<VoipEngine>(
            &peerEvents, [](const char* key) { return QString::fromLatin1(key); }, options);
        m_peer->init(sip().domain());
        m_peer->registerSIPAccount(sip().domain(), QString::fromLatin1(KamailioServer::realm),
                                   QString::fromLatin1(farEnd),
                                   QString::fromLatin1(OperatorWorld::farEndPassword));
        // Waiting here means that a test can call farEnd straight away; before registration the
        // SIP server has no contact to pass the call to. On failure the recorded events are
        // printed.
        ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("registration 200")))
            << peerEvents.texts().join(u'|').toStdString();
    }

    // Lets the window's queued events run until the condition holds.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // The window must be open. A wrong name or widget type is reported without stopping the test,
    // and null comes back, so callers that use the result at once, such as statusText, rely on the
    // name being right.
    template <typename Widget> Widget* child(const char* name) const
    {
        auto* widget = window->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* callButton() const { return child<QPushButton>("callButton"); }
    QPushButton* hangupButton() const { return child<QPushButton>("hangupButton"); }
    QComboBox* numberBox() const { return child<QComboBox>("numberBox"); }
    QString statusText() const { return child<QLabel>("statusLabel")->text(); }
    QString labelText(const char* name) const { return child<QLabel>(name)->text(); }
    QString text(const char* key) const { return texts.getText(key); }

    QString simUrl() const { return m_simUrl; }
    // Valid only after startPeer, which creates the engine.
    VoipEngine& peer() { return *m_peer; }
    KamailioServer& sip() { return m_world->sip(); }
    PulseAudioServer& pulse() { return m_world->pulse(); }
    void stopSimulator() { m_world->stopSimulator(); }
    int requestCount(const QString& action) { return m_world->requestCount(action); }
    bool restartSimulator() { return m_world->restartSimulator(); }

    VoipConfig config;
    VoipLangText texts;
    std::unique_ptr<CRudeZudizDlg> window;
    // The peer engine holds this object's address, so it must outlive m_peer.
    RecordingListener peerEvents;
    QStringList openedUrls;
    QString notificationBus;      // the window's desktop notifications go there (empty: session bus)
    CRudeZudizDlg::Timers timers; // the program's; a test that sits through one makes it short

private:
    std::unique_ptr<OperatorWorld> m_world;
    QString m_simUrl;
    std::unique_ptr<VoipEngine> m_peer;
};
