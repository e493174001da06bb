#pragma once

#include <QByteArray>
#include <QList>
#include <mutex>
#include <thread>

// A bare HTTP/1.1 server on a free loopback port that keeps every request byte for byte (header
// block and body, read by Content-Length) and answers each with a fixed status and body.
class RawHttpCapture
{
public:
    struct Request
    {
        QByteArray head; // request line and headers, up to the blank line
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
    };

    explicit RawHttpCapture(int status = 200, QByteArray answer = "OK\n");
    ~RawHttpCapture();
    RawHttpCapture(const RawHttpCapture&) = delete;
    RawHttpCapture& operator=(const RawHttpCapture&) = delete;

    int port() const { return m_port; }
    QList<Request> requests() const;

private:
    void serve();
    void handle(int connection);

    int m_status;
    QByteArray m_answer;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    std::thread m_thread;
};
