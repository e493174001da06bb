#pragma once

#include "support/DemoStack.h"
#include "support/FakeNotificationServer.h"
#include "support/KamailioServer.h"
#include "support/OperatorSimProcess.h"
#include "support/PulseAudioServer.h"
#include "support/SecretServiceSession.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>

// What a test or a benchmark runs beside it, on loopback and in private folders: any of a sound
// server of a given shape, Kamailio with accounts, the operator simulator with its data, a private
// session bus with or without a keyring, a desktop notification server on that bus, and the demo's
// whole operator stack run by its own script. A Plan names the pieces; the world starts them side
// by side (each is launched before any is waited for) and stops them, in reverse order, with
// itself. Today's worlds are presets: OperatorWorld, EngineFixture's, DialogWorld's.
//
// A new kind of piece, or a new shape of one, is one method of Plan and the options of its class.
class TestWorld
{
public:
    class Plan
    {
    public:
        Plan& sound(PulseAudioServer::Options options = {});
        Plan& sip(std::vector<KamailioServer::Account> accounts, KamailioServer::Options options = {});
        // The simulator with a data file. With a SIP server in the world it hands out that
        // server's domain; its problem reports go to the world's folder unless `options` names one.
        Plan& simulator(OperatorSimProcess::Options options);
        Plan& simulator(const QString& program, const QString& dataFile);
        // … or with data written by the test (into the world's folder as sim.json).
        Plan& simulator(const QString& program, const QJsonObject& data);
        // A private session bus with a keyring on it (Absent: the bus alone).
        Plan& keyring(SecretServiceSession::Keyring keyring = SecretServiceSession::Keyring::Running);
        // A notification server on the world's bus (a bus without a keyring when none is asked for).
        Plan& notifications();
        Plan& demoStack(DemoStack::Options options);
        // Each piece starts only once the one before it answers (for comparison in benchmarks).
        Plan& oneAfterAnother();

    private:
        friend class TestWorld;
        std::optional<PulseAudioServer::Options> m_sound;
        std::optional<std::vector<KamailioServer::Account>> m_sip;
        KamailioServer::Options m_sipOptions;
        std::optional<OperatorSimProcess::Options> m_simulator;
        std::optional<QJsonObject> m_simulatorData;
        std::optional<SecretServiceSession::Keyring> m_keyring;
        bool m_notifications = false;
        std::optional<DemoStack::Options> m_demoStack;
        StartMode m_mode = StartMode::Launch;
    };

    explicit TestWorld(const Plan& plan);
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    // Every piece of the plan answers.
    bool isReady() const { return m_ready; }
    // Which pieces are ready, and the last words of those that are not (for a failed start).
    QString problems();
    // From the constructor's start to the last piece answering (benchmarks print it).
    std::chrono::milliseconds startTime() const { return m_startTime; }

    // The pieces; each exists only when the plan named it.
    PulseAudioServer& pulse() { return *m_pulse; }
    KamailioServer& sip() { return *m_sip; }
    OperatorSimProcess& simulator() { return *m_simulator; }
    SecretServiceSession& bus() { return *m_bus; }
    FakeNotificationServer& notifications() { return *m_notifications; }
    DemoStack& demoStack() { return *m_demoStack; }
    // A private folder that lives as long as the world.
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Stops the SIP server and starts another in its place, with these accounts and options (a
    // test of a server as it is run another way); waits until it answers.
    KamailioServer& replaceSip(const std::vector<KamailioServer::Account>& accounts,
                               KamailioServer::Options options);
    // Stops the pieces now, in reverse order of their start (the destructor does it too).
    void stop();

private:
    void launch(const Plan& plan);
    bool waitUntilReady();

    QTemporaryDir m_dir;
    std::unique_ptr<KamailioServer> m_sip;
    std::unique_ptr<PulseAudioServer> m_pulse;
    std::unique_ptr<SecretServiceSession> m_bus;
    std::unique_ptr<OperatorSimProcess> m_simulator;
    std::unique_ptr<FakeNotificationServer> m_notifications;
    std::unique_ptr<DemoStack> m_demoStack;
    bool m_wantsNotifications = false;
    bool m_launchFailed = false;
    std::chrono::milliseconds m_startTime{0};
    bool m_ready = false;
};
