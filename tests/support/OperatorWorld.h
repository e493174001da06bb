#pragma once

#include "BuildSettings.h"
#include "support/KamailioServer.h"
#include "support/PulseAudioServer.h"
#include "support/TestProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

// The operator on loopback for one test or benchmark run: a private PulseAudio with null
// devices, Kamailio with the customer's account and a far-end account, and the operator
// simulator (kavren-operator-sim, path given) with the customer's account, a price for the
// "420" numbers and a refused number. Everything stops with the object.
class OperatorWorld
{
public:
    static constexpr const char* pin = "1234567890";
    static constexpr const char* strangerPin = "1234567891"; // an account the SIP server refuses
    static constexpr const char* customer = "420910000001";
    static constexpr const char* farEnd = "420910000002";
    static constexpr const char* farEndPassword = "peer-pw";
    static constexpr const char* refusedNumber = "420910000666";
    // A SIP account of its own for a reference user agent beside the program (benchmarks).
    static constexpr const char* reference = "420910000004";
    static constexpr const char* referencePassword = "reference-pw";

    explicit OperatorWorld(const QString& simulator)
        : m_simulator(simulator)
    {
        if (!m_dir.isValid())
            return;
        m_pulse = std::make_unique<PulseAudioServer>();
        const QString customerPassword = QString::fromUtf8(BuildSettings::sipPasswordPrefix) +
                                         QStringLiteral("tajne1") +
                                         QString::fromUtf8(BuildSettings::sipPasswordSuffix);
        m_sip = std::make_unique<KamailioServer>(std::vector<KamailioServer::Account>{
            {QString::fromLatin1(customer), customerPassword},
            {QString::fromLatin1(farEnd), QString::fromLatin1(farEndPassword)},
            {QString::fromLatin1(reference), QString::fromLatin1(referencePassword)}});
        if (!m_pulse->isReady() || !m_sip->isReady())
            return;
        m_simUrl = startSimulator(QStringLiteral("0"), writeData());
    }

    bool isReady() const { return !m_simUrl.isEmpty(); }
    QString problems()
    {
        return QStringLiteral("pulse %1, sip %2, sim %3")
            .arg(m_pulse && m_pulse->isReady())
            .arg(m_sip ? QString::fromUtf8(m_sip->output().right(500)) : QString())
            .arg(m_sim ? QString::fromUtf8(m_sim->output().right(500)) : QString());
    }
    QString simUrl() const { return m_simUrl; }
    KamailioServer& sip() { return *m_sip; }
    PulseAudioServer& pulse() { return *m_pulse; }
    void stopSimulator() { m_sim.reset(); }
    // The simulator back on its old address, with the data it started with.
    bool restartSimulator()
    {
        m_sim.reset();
        return startSimulator(m_simUrl.section(u':', -1), m_dir.filePath(QStringLiteral("sim.json"))) ==
               m_simUrl;
    }

    // How many requests of an action ("auth", "call", "websession", "log") the service answered.
    int requestCount(const QString& action)
    {
        // The service flushes each log line as it answers; give the pipe a moment to deliver it.
        m_sim->waitUntil([] { return false; }, std::chrono::milliseconds(150));
        return QString::fromUtf8(m_sim->output()).count(QStringLiteral(" action=") + action + u' ');
    }

private:
    // Starts the simulator on `port` (0: a free one); its address, or empty.
    QString startSimulator(const QString& port, const QString& data)
    {
        m_sim = std::make_unique<TestProcess>(m_simulator,
                                              QStringList{"--port", port, "--data", data, "--reports",
                                                          m_dir.path(), "--sip-domain", m_sip->domain()});
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        if (!m_sim->waitUntil([&] { return listening.match(QString::fromUtf8(m_sim->output())).hasMatch(); },
                              std::chrono::seconds(10)))
            return {};
        return listening.match(QString::fromUtf8(m_sim->output())).captured(1);
    }

    QString writeData()
    {
        const QJsonObject account{
            {"pin", pin},
            {"sipUser", customer},
            {"passwordPiece", "tajne1"},
            {"domain", "127.0.0.1"},
            {"realm", KamailioServer::realm},
            {"credit", 152.5},
            {"language", "cz"},
            {"contacts", QJsonArray{QJsonObject{
                             {"dial", farEnd}, {"second", "Kancelář"}, {"display", "Žofie Nováková"}}}}};
        const QJsonObject stranger{
            {"pin", strangerPin},    {"sipUser", "420910000003"},      {"passwordPiece", "x"},
            {"domain", "127.0.0.1"}, {"realm", KamailioServer::realm}, {"credit", 1},
            {"language", "cz"},      {"contacts", QJsonArray{}}};
        const QJsonArray numbers{
            QJsonObject{{"prefix", "420"},
                        {"minLength", 12},
                        {"maxLength", 12},
                        {"pricePerMinute", 2.4},
                        {"firstInterval", 60},
                        {"nextInterval", 1},
                        {"text", "Česko"}},
            QJsonObject{{"number", refusedNumber}, {"refusal", "ErrorSpatneCislo"}, {"role", "refused"}}};
        QFile data(m_dir.filePath(QStringLiteral("sim.json")));
        if (data.open(QIODevice::WriteOnly))
            data.write(
                QJsonDocument(QJsonObject{{"accounts", QJsonArray{account, stranger}}, {"numbers", numbers}})
                    .toJson());
        return data.fileName();
    }

    QString m_simulator;
    QTemporaryDir m_dir;
    std::unique_ptr<PulseAudioServer> m_pulse;
    std::unique_ptr<KamailioServer> m_sip;
    std::unique_ptr<TestProcess> m_sim;
    QString m_simUrl;
};
