#pragma once

#include "BuildSettings.h"
#include "account/VoipConfig.h"
#include "app/VoipLangText.h"
#include "engine/RecordingListener.h"
#include "engine/VoipEngine.h"
#include "support/KamailioServer.h"
#include "support/LogFixture.h"
#include "support/ModalAnswers.h"
#include "support/PulseAudioServer.h"
#include "support/TestProcess.h"
#include "ui/CRudeZudizDlg.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The whole world of the main window for one test: a private PulseAudio with null devices,
// Kamailio with the customer's account and a far-end account, the operator simulator with the
// customer's account, prices and a refused number, the customer logged in, and a second user
// agent (an engine of its own) registered as the far end.
class MainWindowWorld : public LogFixture
{
protected:
    static constexpr const char* pin = "1234567890";
    static constexpr const char* strangerPin = "1234567891";
    static constexpr const char* customer = "420910000001";
    static constexpr const char* farEnd = "420910000002";
    static constexpr const char* refusedNumber = "420910000666";

    void SetUp() override
    {
        LogFixture::SetUp();
        ASSERT_TRUE(m_dataDir.isValid());
        m_pulse = std::make_unique<PulseAudioServer>();
        ASSERT_TRUE(m_pulse->isReady());
        const QString customerPassword = QString::fromUtf8(BuildSettings::sipPasswordPrefix) +
                                         QStringLiteral("tajne1") +
                                         QString::fromUtf8(BuildSettings::sipPasswordSuffix);
        m_sip = std::make_unique<KamailioServer>(
            std::vector<KamailioServer::Account>{{QString::fromLatin1(customer), customerPassword},
                                                 {QString::fromLatin1(farEnd), QStringLiteral("peer-pw")}});
        ASSERT_TRUE(m_sip->isReady()) << m_sip->output().toStdString();
        startSimulator();

        texts.init(config.languages().first());
        config.setServiceBaseUrl(m_simUrl);
        ASSERT_TRUE(config.authorize(QString::fromLatin1(pin), config.languages().first()));
    }

    void TearDown() override
    {
        window.reset();
        m_peer.reset();
        m_sim.reset();
        m_sip.reset();
        m_pulse.reset();
        LogFixture::TearDown();
    }

    void startSimulator()
    {
        QJsonObject account{
            {"pin", pin},
            {"sipUser", customer},
            {"passwordPiece", "tajne1"},
            {"domain", "127.0.0.1"},
            {"realm", KamailioServer::realm},
            {"credit", 152.5},
            {"language", "cz"},
            {"contacts", QJsonArray{QJsonObject{
                             {"dial", farEnd}, {"second", "Kancelář"}, {"display", "Žofie Nováková"}}}}};
        // An account the SIP server does not know: its registration is refused.
        QJsonObject stranger{
            {"pin", strangerPin},    {"sipUser", "420910000003"},      {"passwordPiece", "x"},
            {"domain", "127.0.0.1"}, {"realm", KamailioServer::realm}, {"credit", 1},
            {"language", "cz"},      {"contacts", QJsonArray{}}};
        QJsonArray numbers{
            QJsonObject{{"prefix", "420"},
                        {"minLength", 12},
                        {"maxLength", 12},
                        {"pricePerMinute", 2.4},
                        {"firstInterval", 60},
                        {"nextInterval", 1},
                        {"text", "Česko"}},
            QJsonObject{{"number", refusedNumber}, {"refusal", "ErrorSpatneCislo"}, {"role", "refused"}}};
        QFile data(m_dataDir.filePath(QStringLiteral("sim.json")));
        ASSERT_TRUE(data.open(QIODevice::WriteOnly));
        data.write(
            QJsonDocument(QJsonObject{{"accounts", QJsonArray{account, stranger}}, {"numbers", numbers}})
                .toJson());
        data.close();

        m_sim =
            std::make_unique<TestProcess>(QStringLiteral(KAVREN_OPERATOR_SIM),
                                          QStringList{"--port", "0", "--data", data.fileName(), "--reports",
                                                      m_dataDir.path(), "--sip-domain", m_sip->domain()});
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        ASSERT_TRUE(
            m_sim->waitUntil([&] { return listening.match(QString::fromUtf8(m_sim->output())).hasMatch(); },
                             std::chrono::seconds(10)))
            << m_sim->output().toStdString();
        m_simUrl = listening.match(QString::fromUtf8(m_sim->output())).captured(1);
    }

    // The simulator's account gets a new credit.
    bool setCredit(double value)
    {
        QNetworkAccessManager network;
        QUrl url(m_simUrl + QStringLiteral("/sim/credit"));
        url.setQuery(QStringLiteral("user=%1&value=%2").arg(QString::fromLatin1(customer)).arg(value));
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray()));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
            return false;
        return reply->error() == QNetworkReply::NoError;
    }

    // The main window, initialised and shown, registered.
    void openWindow()
    {
        openWindowUnregistered();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->engine().isRegistered(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return callButton()->isEnabled(); }, 5000));
    }

    void openWindowUnregistered()
    {
        CRudeZudizDlg::Options options;
        options.engine.startProbe = false;
        options.urlOpener = [this](const QString& url) {
            openedUrls << url;
            return 42;
        };
        window = std::make_unique<CRudeZudizDlg>(config, texts, options);
        ASSERT_TRUE(window->initDialog());
        window->show();
    }

    // The far end, registered as farEnd.
    void startPeer()
    {
        VoipEngine::Options options;
        options.startProbe = false;
        m_peer = std::make_unique<VoipEngine>(
            &peerEvents, [](const char* key) { return QString::fromLatin1(key); }, options);
        m_peer->init(m_sip->domain());
        m_peer->registerSIPAccount(m_sip->domain(), QString::fromLatin1(KamailioServer::realm),
                                   QString::fromLatin1(farEnd), QStringLiteral("peer-pw"));
        ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("registration 200")))
            << peerEvents.texts().join(u'|').toStdString();
    }

    // Lets the window's queued events run until the condition holds.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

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
    VoipEngine& peer() { return *m_peer; }
    KamailioServer& sip() { return *m_sip; }
    void stopSimulator() { m_sim.reset(); }

    VoipConfig config;
    VoipLangText texts;
    std::unique_ptr<CRudeZudizDlg> window;
    RecordingListener peerEvents;
    QStringList openedUrls;

private:
    QTemporaryDir m_dataDir;
    std::unique_ptr<PulseAudioServer> m_pulse;
    std::unique_ptr<KamailioServer> m_sip;
    std::unique_ptr<TestProcess> m_sim;
    QString m_simUrl;
    std::unique_ptr<VoipEngine> m_peer;
};
