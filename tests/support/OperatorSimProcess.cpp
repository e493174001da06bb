/*
 * Runs the simulator as a child process and learns its address from what it prints. The first
 * launch passes port 0, waitUntilReady() reads the real address from the output and keeps it, and
 * restart() launches on the port of that kept address. requestCount() asks the service itself over
 * HTTP, so it needs a known address and a running process.
 */
#include "support/OperatorSimProcess.h"

#include <QRegularExpression>
#include <QUrl>
#include <chrono>
#include <httplib.h>

using namespace std::chrono_literals;

namespace {

const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));

} // namespace

OperatorSimProcess::OperatorSimProcess(const QString& program, const QString& dataFile,
                                       const QString& reportsFolder)
    : OperatorSimProcess(Options{program, dataFile, reportsFolder, {}, {}}, StartMode::Wait)
{}

OperatorSimProcess::OperatorSimProcess(Options options, StartMode mode)
    : m_options(std::move(options))
{
    launch(QStringLiteral("0"));
    if (mode == StartMode::Wait)
        waitUntilReady();
}

// The command line is built from m_options on each launch, so a restart gets the same data file,
// reports folder and switches as the first start.
void OperatorSimProcess::launch(const QString& port)
{
    QStringList arguments{QStringLiteral("--port"),    port,
                          QStringLiteral("--data"),    m_options.dataFile,
                          QStringLiteral("--reports"), m_options.reportsFolder};
    if (!m_options.sipDomain.isEmpty())
        arguments << QStringLiteral("--sip-domain") << m_options.sipDomain;
    m_process = std::make_unique<TestProcess>(m_options.program, arguments + m_options.arguments);
}

bool OperatorSimProcess::waitUntilReady()
{
    if (!m_process)
        return false;
    QString url;
    m_process->waitUntil(
        [&] {
            url = listening.match(QString::fromUtf8(m_process->output())).captured(1);
            return !url.isEmpty();
        },
        10s);
    // A restart must come back where the program under test looks for it.
    if (m_baseUrl.isEmpty())
        m_baseUrl = url;
    // On the first start both are equal by now. After a restart, a service on another port counts
    // as not ready, and so does a timeout, which leaves url empty.
    return !url.isEmpty() && url == m_baseUrl;
}

void OperatorSimProcess::stop()
{
    m_process.reset();
}

bool OperatorSimProcess::restart()
{
    if (m_baseUrl.isEmpty())
        return false;
    launch(QUrl(m_baseUrl).port() > 0 ? QString::number(QUrl(m_baseUrl).port()) : QString());
    return waitUntilReady();
}

int OperatorSimProcess::requestCount(const QString& action) const
{
    const QUrl url(m_baseUrl);
    // -1 keeps "could not be asked" apart from 0, the answer of a service that saw no such
    // request.
    if (!m_process || !m_process->isRunning() || url.port() <= 0)
        return -1;
    httplib::Client client(url.host().toStdString(), url.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto result = client.Get("/sim/arrivals?action=" + QUrl::toPercentEncoding(action).toStdString());
    if (!result || result->status != 200)
        return -1;
    bool ok = false;
    const int count = QByteArray::fromStdString(result->body).trimmed().toInt(&ok);
    return ok ? count : -1;
}
