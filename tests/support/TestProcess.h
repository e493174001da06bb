#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How a helper server's constructor starts it. Wait: the constructor returns once the server
// answers (a test that needs this one server). Launch: the constructor only starts it and
// waitUntilReady() waits later, so that a world (TestWorld) starts its servers side by side.
enum class StartMode
{
    Wait,
    Launch
};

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
    // Waits until the process ends by itself: its exit status, or nullopt when it still runs
    // after `timeout` or ended by a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Everything the process printed so far (stdout and stderr merged).
    QByteArray output();
    qint64 processId() const;

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

// Asks `condition` every `interval` until it holds or the time runs out; its last answer.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// A loopback port that was free for UDP and TCP a moment ago. Servers of our own bind port 0 and
// report the port they got; this is only for programs that cannot (Kamailio, linphonec), and
// their callers retry with a fresh port when the program finds it taken.
quint16 freeUdpPort();

// A loopback port where nothing answers, held for the object's life so that no other program can
// take it meanwhile: TCP connections are refused (a bound socket that does not listen) and UDP
// datagrams find no receiver (the UDP socket accepts only a peer that never sends), so the sender
// gets "connection refused" / "port unreachable" as from a closed port.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_tcp = -1;
    int m_udp = -1;
    quint16 m_port = 0;
};

// True when the UDP port on 127.0.0.1 is bound by the process `pid` or one of its descendants
// (and not by some other program that took the port first).
bool udpPortHeldBy(quint16 port, qint64 pid);

// True when something accepts TCP connections on 127.0.0.1:port.
bool tcpPortAccepts(quint16 port);

// The processes below `pid` (its children, their children, …), read from /proc.
std::vector<qint64> descendantProcesses(qint64 pid);
// True while the process exists and has not ended (a zombie counts as ended).
bool processIsAlive(qint64 pid);
