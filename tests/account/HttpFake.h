#pragma once

#include <QString>
#include <chrono>
#include <httplib.h>
#include <memory>
#include <thread>

// An HTTP(S) server inside the test process on a free loopback port: routes are added on
// server() before start(); stopped and joined by the destructor.
class HttpFake
{
public:
    HttpFake()
        : m_server(std::make_unique<httplib::Server>())
    {}
    // HTTPS with the given certificate and key files.
    HttpFake(const QString& certFile, const QString& keyFile)
        : m_server(std::make_unique<httplib::SSLServer>(certFile.toLocal8Bit().constData(),
                                                        keyFile.toLocal8Bit().constData()))
        , m_https(true)
    {}
    ~HttpFake()
    {
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    httplib::Server& server() { return *m_server; }

    // Listens on a port the kernel picks, on `address` (another loopback address such as
    // 127.0.0.2 stands for a second host without resolving any name).
    void start(const char* address = "127.0.0.1")
    {
        m_address = QString::fromLatin1(address);
        m_port = m_server->bind_to_any_port(address);
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int port() const { return m_port; }
    QString url() const
    {
        return QStringLiteral("%1://%2:%3")
            .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"), m_address)
            .arg(m_port);
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_https = false;
    QString m_address;
    int m_port = 0;
    std::thread m_thread;
};
