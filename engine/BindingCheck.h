#pragma once

#include "app/FileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <optional>

// Asks the registrar, while the account's registration looks valid, whether it still holds the
// binding: an OPTIONS to the account's own address, sent to the proxy. A registrar that holds the
// binding relays the request to this program's stack, which answers 200; one that lost it (a
// restart that forgot the bindings it kept in memory) answers 404 or 480, and the account is
// registered again at once instead of at its next renewal. Over UDP nothing else tells: the
// keep-alives are answered by no one.
//
// One request per period while idle (retransmitted over UDP until answered), answered with digest
// credentials when the proxy asks for them; none while paused (no valid registration, a call). The
// request goes from a socket of its own, because the stack's socket takes the relayed request and
// answers it. Any other answer, or none, is written to the log once (not at every check) and
// changes nothing. Owned by one thread, which calls it on every tick.
class BindingCheck
{
public:
    using Clock = std::chrono::steady_clock;

    struct Account
    {
        QByteArray domain; // "host" or "host:port", as the account registers with it
        QByteArray userName;
        QByteArray password;
        QByteArray realm; // credentials are given for this realm only
    };
    struct Timing
    {
        std::chrono::milliseconds period;     // 0: no checks at all
        std::chrono::milliseconds answerWait; // a check without an answer by then has none
    };
    enum class Outcome
    {
        Nothing,
        Lost, // the registrar has no binding: register again
    };

    explicit BindingCheck(const Timing& timing);
    ~BindingCheck();
    BindingCheck(const BindingCheck&) = delete;
    BindingCheck& operator=(const BindingCheck&) = delete;

    // A new account: its registrar is looked up afresh; checks wait for resume().
    void setAccount(const Account& account);
    // Whether checks run: only while the registration is valid and no call runs. The first check
    // after a resume comes one period after the last one sent.
    void setActive(bool active, Clock::time_point now);
    // Reads answers, retransmits, sends the check that is due.
    Outcome tick(Clock::time_point now);

    // A check waits for its answer: the thread should tick often.
    bool isAwaitingAnswer() const { return m_pending.has_value(); }
    // When the next check is due (nothing while inactive).
    std::optional<Clock::time_point> nextCheck() const;
    // The requests sent (each retransmission and authenticated repeat counts), for measurements.
    int requestsSent() const { return m_requestsSent; }

    // The request a check sends: the OPTIONS to the account's own address, with `authorization`
    // (a whole header line without its line end, or empty).
    static QByteArray request(const Account& account, const QByteArray& localAddress,
                              const QByteArray& callId, int cseq, const QByteArray& branch,
                              const QByteArray& fromTag, const QByteArray& authorization);
    // The Authorization (401) or Proxy-Authorization (407) line answering `challenge` (the value
    // of the WWW-/Proxy-Authenticate header), or empty when it cannot be answered (not Digest MD5,
    // another realm).
    static QByteArray authorization(const Account& account, int challengeCode, const QByteArray& challenge,
                                    const QByteArray& cnonce);

private:
    struct Pending
    {
        QByteArray callId;
        QByteArray fromTag;
        int cseq = 1;
        QByteArray datagram;
        Clock::time_point sent;
        Clock::time_point retransmitAt;
        std::chrono::milliseconds interval{500};
        bool authorized = false;
    };
    struct Resolution;

    bool ensureSocket();
    void send(Clock::time_point now, Pending pending, const QByteArray& authorization = {});
    Outcome readAnswers(Clock::time_point now);
    Outcome answered(int code, const QByteArray& answer, Clock::time_point now);
    void retransmitOrGiveUp(Clock::time_point now);
    // Writes the outcome to the log when it differs from the last one written.
    void note(const QString& outcome);

    Timing m_timing;
    Account m_account;
    bool m_active = false;
    std::optional<Clock::time_point> m_lastSent;
    std::optional<Pending> m_pending;
    std::shared_ptr<Resolution> m_resolution; // the registrar's address, looked up off this thread
    bool m_unusable = false;                  // the registrar's address is unknown: no checks
    FileDescriptor m_socket;
    QByteArray m_localAddress; // "ip:port" of the socket, for the Via
    QString m_lastNoted;
    int m_requestsSent = 0;
};
