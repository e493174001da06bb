/*
 * Runs helper programs for tests and answers questions about ports and processes. TestProcess
 * wraps a QProcess and gathers its output in m_output as its methods wait or read; its destructor
 * stops the program. The port helpers probe or hold loopback ports with real sockets. The process
 * helpers read /proc: readStat() feeds descendantProcesses(), which udpPortHeldBy() uses to match
 * a socket to a process tree.
 */
#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

TestProcess::TestProcess(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProcessEnvironment(environment);
    // Should the test itself die, the helper goes with it instead of staying behind.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(program, arguments);
    m_process->waitForStarted(5000);
}

TestProcess::~TestProcess()
{
    stop();
}

bool TestProcess::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

// Closing the channel gives the program its end of input, so this can be used once per process.
void TestProcess::writeInput(const QByteArray& data)
{
    m_process->write(data);
    m_process->waitForBytesWritten(5000);
    m_process->closeWriteChannel();
}

// ready() is asked before the process state, so a condition met just before the program exited
// still counts. Reading in each round keeps a talkative program from blocking on a full pipe. With
// a zero timeout, ready() is still asked once.
bool TestProcess::waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        if (!isRunning())
            return false;
        m_process->waitForReadyRead(20);
        m_output += m_process->readAll();
    }
    return ready();
}

// Sends SIGTERM and turns to SIGKILL after 3 seconds, so the two waits take about 6 seconds at
// most. A second call finds nothing running and returns.
void TestProcess::stop()
{
    if (!isRunning())
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
    m_output += m_process->readAll();
}

// nullopt means either that the program still runs after the timeout, and is left running, or that
// it crashed.
std::optional<int> TestProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (isRunning() && !m_process->waitForFinished(static_cast<int>(timeout.count())))
        return std::nullopt;
    m_output += m_process->readAll();
    if (m_process->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process->exitCode();
}

QByteArray TestProcess::output()
{
    // What waits in the pipe reaches the process object only when someone waits for it.
    while (m_process->state() == QProcess::Running && m_process->waitForReadyRead(0))
        m_output += m_process->readAll();
    m_output += m_process->readAll();
    return m_output;
}

qint64 TestProcess::processId() const
{
    return m_process->processId();
}

// Blocks the calling thread and runs no event loop itself, so the condition must change through
// another thread, another process or its own work.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(interval);
    }
    return true;
}

quint16 freeUdpPort()
{
    // A port free for both UDP and TCP, as SIP servers listen on both.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, 0))
            continue;
        const quint16 port = udp.localPort();
        QTcpServer tcp;
        // Both sockets close on return, so the port is not reserved for the caller. A result of 0
        // means that all 50 attempts failed.
        if (tcp.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// The TCP socket is bound but never listens, so connections are refused, and both sockets stay
// open to keep the number taken. If either half of a port cannot be had, the next attempt starts
// over with new sockets.
ClosedPort::ClosedPort()
{
    for (int attempt = 0; attempt < 50 && m_port == 0; ++attempt) {
        closeDescriptor(m_udp);
        closeDescriptor(m_tcp);
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (m_udp < 0 || m_tcp < 0 || ::bind(m_udp, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(m_udp, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        const quint16 port = ntohs(address.sin_port);
        // Connected to the discard port of loopback, the UDP socket receives nothing from anyone
        // else: the kernel answers them "port unreachable".
        const sockaddr_in peer = loopback(9);
        const sockaddr_in tcpAddress = loopback(port);
        if (::connect(m_udp, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
            ::bind(m_tcp, reinterpret_cast<const sockaddr*>(&tcpAddress), sizeof tcpAddress) == 0)
            m_port = port;
    }
}

ClosedPort::~ClosedPort()
{
    closeDescriptor(m_udp);
    closeDescriptor(m_tcp);
}

bool tcpPortAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

namespace {

// The parent and state fields of /proc/PID/stat; the name before them may hold blanks.
bool readStat(qint64 pid, qint64& parent, char& state)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    // The name may hold brackets too, so the last one counts: in "42 (a) b) S 7" the text after it
    // is "S 7", giving state S and parent 7.
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return false;
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return false;
    state = fields[0][0];
    parent = fields[1].toLongLong();
    return true;
}

} // namespace

std::vector<qint64> descendantProcesses(qint64 pid)
{
    std::vector<std::pair<qint64, qint64>> parentOf; // (process, parent)
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 process = entry.toLongLong(&isNumber);
        qint64 parent = 0;
        char state = 0;
        if (isNumber && readStat(process, parent, state))
            parentOf.emplace_back(process, parent);
    }
    std::vector<qint64> found{pid};
    // The list grows while it is walked, so indexes are used where iterators would become invalid.
    // With 11 below 10 and 12 below 11, {10} grows to {10, 11}, then {10, 11, 12}; the starting
    // process is dropped at the end.
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [process, parent] : parentOf)
            if (parent == found[i])
                found.push_back(process);
    found.erase(found.begin());
    return found;
}

bool processIsAlive(qint64 pid)
{
    qint64 parent = 0;
    char state = 0;
    // A zombie (Z) keeps its /proc entry until its parent collects it, so the entry alone does not
    // prove that the process runs.
    return readStat(pid, parent, state) && state != 'Z' && state != 'X';
}

bool udpPortHeldBy(quint16 port, qint64 pid)
{
    // The socket inodes bound to 127.0.0.1:port ("0100007F:PORT" in /proc/net/udp) …
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The port is written as four hex digits: 5060 becomes 13C4 and 80 becomes 0050. A socket
    // bound to all addresses has another address here and does not match.
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QList<QByteArray> sockets;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1] == local)
            sockets.append("socket:[" + fields[9] + ']');
    }
    if (sockets.isEmpty())
        return false;
    // … and whether one of them is open in the process or one below it.
    std::vector<qint64> processes = descendantProcesses(pid);
    processes.push_back(pid);
    for (const qint64 process : processes) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(process));
        // Sockets are neither plain files nor folders to QDir, so without QDir::System they would
        // be left out of the list.
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            // readlink() adds no terminating null, so the comparison below relies on the returned
            // size.
            const ssize_t size =
                ::readlink(fds.filePath(fd).toLocal8Bit().constData(), target, sizeof target - 1);
            if (size > 0 && sockets.contains(QByteArray(target, size)))
                return true;
        }
    }
    return false;
}
