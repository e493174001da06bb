#pragma once

#include "support/TestProcess.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <utility>
#include <vector>

// The operator's SIP server for one test: Kamailio on 127.0.0.1, UDP and TCP on a free port and
// TLS on another, with the given subscribers, in a temporary folder; stopped (SIGTERM) by the
// destructor. Its registrations are kept in a database in that folder, so that a restart keeps
// them, unless the options ask for volatile ones. Its TLS certificate is signed by a CA of its
// own (caFile()).
class KamailioServer
{
public:
    struct Account
    {
        QString userName;
        QString password;
    };

    // The server certificate of the TLS listener.
    enum class Certificate
    {
        Valid,     // for 127.0.0.1, signed by caFile()
        OtherName, // for sip.other.example, signed by caFile()
        Expired,   // for 127.0.0.1, signed by caFile(), valid only during 2020
        UnknownCa, // for 127.0.0.1, signed by a CA that is not caFile()
    };

    struct Options
    {
        // The registrations live in memory only and a restart forgets them.
        bool volatileRegistrations = false;
        Certificate certificate = Certificate::Valid;
    };

    static constexpr const char* realm = "kavren";
    static constexpr const char* ringingNumber = "800100180"; // 180 without SDP, never answered
    static constexpr const char* earlyNumber = "800100183";   // 183 with SDP, never answered
    // 503 Service Unavailable to a call, and to a registration as this user.
    static constexpr const char* unavailableNumber = "800100503";

    explicit KamailioServer(const std::vector<Account>& accounts, StartMode mode = StartMode::Wait);
    KamailioServer(const std::vector<Account>& accounts, Options options, StartMode mode = StartMode::Wait);
    ~KamailioServer();
    KamailioServer(const KamailioServer&) = delete;
    KamailioServer& operator=(const KamailioServer&) = delete;

    bool isReady() const { return m_ready; }
    // Waits until the server answers (after StartMode::Launch); true when it does. Ports taken
    // by another program meanwhile make it start again on fresh ones, so the domain can change.
    bool waitUntilReady();
    // UDP and TCP.
    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    // The CA (PEM) that signs the server's certificate: what a client trusts.
    QString caFile() const;
    // The SIP domain the accounts register with: "127.0.0.1:<port>".
    QString domain() const;
    QString uriOf(const QString& user) const { return QStringLiteral("sip:%1@%2").arg(user, domain()); }
    // Everything the server printed, over every restart.
    QByteArray output() { return m_pastOutput + (m_process ? m_process->output() : QByteArray()); }
    // How many REGISTERs the server has received, over every restart (for `user` only if given).
    int registersReceived(const QString& user = {});
    // The server goes away (a test of a lost server); domain() and port() stay what they were.
    void stop();
    // Starts again on the same ports, with the same subscribers or new ones (a password changed
    // on the operator's side). The registrations it held are back, unless they were volatile.
    bool restart(const std::vector<Account>& accounts = {});
    // Every process of the server stops (SIGSTOP) or goes on (SIGCONT): a server that is silent
    // for a while; what arrives meanwhile waits in its socket.
    void pause();
    void resume();

private:
    void launch();
    void startProcess();
    bool waitForAnswer();
    bool start();
    bool writeAccounts(const std::vector<Account>& accounts);
    void signalAll(int signal);

    QTemporaryDir m_dir;
    Options m_options;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    std::unique_ptr<TestProcess> m_process;
    QByteArray m_pastOutput;
    int m_attempts = 0;
    bool m_ready = false;
};
