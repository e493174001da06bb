#pragma once

#include "support/TestProcess.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <utility>
#include <vector>

// The operator's SIP server for one test: Kamailio on 127.0.0.1 and a free UDP port, with the
// given subscribers, in a temporary folder; stopped (SIGTERM) by the destructor.
class KamailioServer
{
public:
    struct Account
    {
        QString userName;
        QString password;
    };

    static constexpr const char* realm = "kavren";
    static constexpr const char* ringingNumber = "800100180"; // 180 without SDP, never answered
    static constexpr const char* earlyNumber = "800100183";   // 183 with SDP, never answered
    // 503 Service Unavailable to a call, and to a registration as this user.
    static constexpr const char* unavailableNumber = "800100503";

    explicit KamailioServer(const std::vector<Account>& accounts);
    ~KamailioServer();
    KamailioServer(const KamailioServer&) = delete;
    KamailioServer& operator=(const KamailioServer&) = delete;

    bool isReady() const { return m_ready; }
    quint16 port() const { return m_port; }
    // The SIP domain the accounts register with: "127.0.0.1:<port>".
    QString domain() const;
    QString uriOf(const QString& user) const { return QStringLiteral("sip:%1@%2").arg(user, domain()); }
    QByteArray output() { return m_process ? m_process->output() : QByteArray(); }
    // The server goes away (a test of a lost server); domain() and port() stay what they were.
    void stop()
    {
        m_process.reset();
        m_ready = false;
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<TestProcess> m_process;
    bool m_ready = false;
};
