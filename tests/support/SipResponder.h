#pragma once

#include <QByteArray>
#include <atomic>
#include <functional>
#include <thread>

// A SIP server that answers every request with what a test tells it (a 500, a broken message),
// on 127.0.0.1 and a free UDP port, from its own thread; it counts the requests it received.
class SipResponder
{
public:
    // The answer to one request: a status line such as "SIP/2.0 500 Server Internal Error" gets
    // the request's Via, From, To, Call-ID and CSeq; any other text is sent as it is.
    explicit SipResponder(QByteArray answer);
    ~SipResponder();
    SipResponder(const SipResponder&) = delete;
    SipResponder& operator=(const SipResponder&) = delete;

    bool isReady() const { return m_socket >= 0; }
    quint16 port() const { return m_port; }
    int requestsReceived() const { return m_received.load(); }

private:
    void run();
    QByteArray answerTo(const QByteArray& request) const;

    QByteArray m_answer;
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<int> m_received{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
