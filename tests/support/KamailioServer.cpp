/*
 * Starts Kamailio through a run script and decides by probing its ports whether it is up. The
 * first start may move to fresh ports until one attempt answers, while restart() keeps the ports
 * so that clients can find the server again. The accounts file, the CA and the run folder live in
 * m_dir and outlast each process. Output of ended processes is gathered in m_pastOutput, so counts
 * taken from it span restarts.
 */
#include "support/KamailioServer.h"

#include <QFile>
#include <QUdpSocket>
#include <array>
#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// True once something answers an OPTIONS on the port (Kamailio replies even without a route).
bool answersSip(quint16 port)
{
    // Bound before the request is built, because the kernel picks the local port and the Via
    // header must name it for the reply to come back here.
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return false;
    const QByteArray request = QStringLiteral("OPTIONS sip:127.0.0.1:%1 SIP/2.0\r\n"
                                              "Via: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bKprobe%2\r\n"
                                              "Max-Forwards: 5\r\nFrom: <sip:probe@127.0.0.1>;tag=1\r\n"
                                              "To: <sip:127.0.0.1:%1>\r\nCall-ID: probe%2@127.0.0.1\r\n"
                                              "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n")
                                   .arg(port)
                                   .arg(socket.localPort())
                                   .toUtf8();
    socket.writeDatagram(request, QHostAddress::LocalHost, port);
    // Any datagram within 200 ms counts as an answer; its status is not looked at. A miss just
    // means another probe from waitForAnswer().
    return socket.waitForReadyRead(200) && socket.hasPendingDatagrams();
}

} // namespace

KamailioServer::KamailioServer(const std::vector<Account>& accounts, StartMode mode)
    : KamailioServer(accounts, Options(), mode)
{}

KamailioServer::KamailioServer(const std::vector<Account>& accounts, Options options, StartMode mode)
    : m_options(options)
{
    if (!writeAccounts(accounts))
        return;
    launch();
    if (mode == StartMode::Wait)
        waitUntilReady();
}

// Kamailio cannot listen on port 0 and tell which port it got (it takes its default port
// instead), so it gets ports that were free a moment ago; should another program take one
// first, Kamailio ends at once and fresh ports are tried.
void KamailioServer::launch()
{
    ++m_attempts;
    m_port = freeUdpPort();
    m_tlsPort = freeUdpPort();
    // With unusable ports no process is started, and waitUntilReady() treats that like a failed
    // attempt.
    if (m_port != 0 && m_tlsPort != 0 && m_tlsPort != m_port)
        startProcess();
}

bool KamailioServer::waitUntilReady()
{
    constexpr int attempts = 5;
    while (!m_ready && m_dir.isValid()) {
        m_ready = m_process && waitForAnswer();
        if (m_ready || m_attempts >= attempts)
            break;
        // Clears the failed process and keeps its output; without this, a launch that finds no
        // ports would leave the old process to be waited for again.
        stop();
        launch();
    }
    return m_ready;
}

bool KamailioServer::writeAccounts(const std::vector<Account>& accounts)
{
    QFile file(m_dir.filePath(QStringLiteral("accounts")));
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly))
        return false;
    // One "name password" line per account, such as "alice alice-pw". Opening the file for writing
    // empties it, so a list given to restart() replaces the earlier one entirely.
    for (const Account& account : accounts)
        file.write((account.userName + u' ' + account.password + u'\n').toUtf8());
    return true;
}

void KamailioServer::startProcess()
{
    // Indexed by the value of Certificate, so both must keep the same order: Expired is 2 and
    // picks "expired".
    static constexpr std::array certificateNames{"valid", "other-name", "expired", "unknown-ca"};
    QStringList arguments{
        QStringLiteral("--tls-port"),
        QString::number(m_tlsPort),
        QStringLiteral("--ca-dir"),
        m_dir.filePath(QStringLiteral("ca")),
        QStringLiteral("--server-certificate"),
        QString::fromLatin1(certificateNames.at(static_cast<std::size_t>(m_options.certificate)))};
    if (m_options.volatileRegistrations)
        arguments << QStringLiteral("--volatile-registrations");
    arguments << QString::number(m_port) << m_dir.filePath(QStringLiteral("run"))
              << m_dir.filePath(QStringLiteral("accounts"));
    m_process = std::make_unique<TestProcess>(QStringLiteral(KAVREN_KAMAILIO_RUN), arguments);
}

bool KamailioServer::waitForAnswer()
{
    // The answer must come from this Kamailio, not from a program that took the port first.
    return m_process->waitUntil(
        [this] {
            // The cheap ownership check runs first and spares the SIP probe until this process
            // holds the port. The TLS port is tested separately, as it may open later than the UDP
            // one.
            return udpPortHeldBy(m_port, m_process->processId()) && answersSip(m_port) &&
                   tcpPortAccepts(m_tlsPort);
        },
        15s);
}

// Uses the ports already chosen and makes a single attempt, unlike waitUntilReady().
bool KamailioServer::start()
{
    startProcess();
    return waitForAnswer();
}

void KamailioServer::stop()
{
    if (m_process) {
        signalAll(SIGCONT); // a paused server could not end
        m_process->stop();
        // Read after the process has ended, so that its last lines are included, and before the
        // reset that discards them.
        m_pastOutput += m_process->output();
    }
    m_process.reset();
    m_ready = false;
}

bool KamailioServer::restart(const std::vector<Account>& accounts)
{
    stop();
    // An empty list leaves the accounts file as it was. If writing fails, the server stays
    // stopped.
    if (!accounts.empty() && !writeAccounts(accounts))
        return false;
    m_ready = start();
    return m_ready;
}

void KamailioServer::pause()
{
    signalAll(SIGSTOP);
}

void KamailioServer::resume()
{
    signalAll(SIGCONT);
}

void KamailioServer::signalAll(int signal)
{
    if (!m_process || !m_process->isRunning())
        return;
    const qint64 main = m_process->processId();
    // Kamailio works with several processes, and a signal to the main one alone would leave the
    // others answering.
    std::vector<qint64> processes = descendantProcesses(main);
    processes.push_back(main);
    for (const qint64 pid : processes)
        ::kill(static_cast<pid_t>(pid), signal);
}

int KamailioServer::registersReceived(const QString& user)
{
    // Without a user the marker ends after "for ", so it matches the line of any user.
    const QByteArray marker = "REGISTER received for " + user.toUtf8();
    return static_cast<int>(output().count(marker));
}

// Ends the server while its folder still exists; m_dir is removed afterwards, with the members.
KamailioServer::~KamailioServer()
{
    stop();
}

QString KamailioServer::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca/ca.crt"));
}

QString KamailioServer::domain() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}
