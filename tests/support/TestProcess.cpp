#include "support/TestProcess.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <csignal>
#include <sys/prctl.h>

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

void TestProcess::writeInput(const QByteArray& data)
{
    m_process->write(data);
    m_process->waitForBytesWritten(5000);
    m_process->closeWriteChannel();
}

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

QByteArray TestProcess::output()
{
    m_output += m_process->readAll();
    return m_output;
}

qint64 TestProcess::processId() const
{
    return m_process->processId();
}

quint16 freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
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
        if (tcp.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

bool tcpPortAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}
