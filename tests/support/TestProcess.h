#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

// A helper program that a test runs beside it (a SIP server, a sound server, a peer): started in
// the constructor, ended (SIGTERM, then SIGKILL) in the destructor, so nothing outlives the test.
class TestProcess
{
public:
    TestProcess(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool isRunning() const;
    // Writes `data` to the process's standard input and closes it (a password, a script).
    void writeInput(const QByteArray& data);
    // Polls `ready` every 20 ms until it holds, the process ends or the time runs out.
    bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);
    void stop();
    // Everything the process printed so far (stdout and stderr merged).
    QByteArray output();
    qint64 processId() const;

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

// Free loopback ports, asked of the kernel, so that parallel tests never collide.
quint16 freeTcpPort();
quint16 freeUdpPort();

// True when something accepts TCP connections on 127.0.0.1:port.
bool tcpPortAccepts(quint16 port);
