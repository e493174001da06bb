#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

// linphonec (package linphone-cli) as the far end of the engine benchmark, driven through its
// command line. Each instance has its own configuration, SIP and RTP ports.
class Linphonec
{
public:
    // autoAnswer: answers every incoming call (-a); account: the user it registers, or empty.
    Linphonec(const QString& domain, const QString& realm, const QString& user, const QString& password,
              bool autoAnswer, const QString& pulseServer);
    ~Linphonec();

    // Sends one command and waits for a line containing `expect` in what linphonec prints or in its
    // stack's log (call states: "to LinphoneCallConnected"; empty: no wait). Returns the
    // milliseconds from sending to that line, or -1 on time-out.
    double command(const QByteArray& line, const QByteArray& expect,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool waitFor(const QByteArray& expect, std::chrono::milliseconds timeout);
    // Waits until linphonec's log says its account is registered. Returns the milliseconds until
    // then, or -1.
    double waitRegistered(std::chrono::milliseconds timeout);
    // Sends one command and returns what the process printed within `wait`.
    QByteArray collect(const QByteArray& line, std::chrono::milliseconds wait);
    // Leaves only the codec "MIME (RATE)" enabled; false when linphonec does not list it.
    bool selectCodec(const QString& mime, int rate);
    qint64 processId() const { return m_process.processId(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_seen; // output not yet matched
    void readLog();

    QString m_logPath;
    qint64 m_logRead = 0; // how much of the log has been read
    QByteArray m_logSeen; // log lines not yet matched
};

// Resident set size of a process in KiB, or -1.
long rssKiBOf(qint64 pid);
