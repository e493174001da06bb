/*
 * Runs the demo script as a child process and follows it through files in its run folder: a
 * "ready" file ends the wait, and an "env" file yields the sound server's address. That address
 * doubles as the ready flag, so soundEnvironment() carries a usable value only after a successful
 * wait. Launching and waiting are separate steps, and waitUntilReady() repeats both when a launch
 * comes to nothing.
 */
#include "support/DemoStack.h"

#include <QFile>
#include <chrono>

using namespace std::chrono_literals;

DemoStack::DemoStack(Options options, StartMode mode)
    : m_options(std::move(options))
{
    if (!m_dir.isValid())
        return;
    launch();
    if (mode == StartMode::Wait)
        waitUntilReady();
}

// The script takes its ports from the command line (Kamailio cannot report a port it was given by
// the kernel): ports free a moment ago, and fresh ones when the script finds one taken meanwhile
// and gives up.
void DemoStack::launch()
{
    ++m_attempts;
    m_script.reset(); // an earlier attempt's script, which gave up
    m_httpPort = freeUdpPort();
    m_sipPort = freeUdpPort();
    // Leaves no script but has counted the attempt, so waitUntilReady() moves on to another launch
    // and still ends.
    if (m_httpPort == 0 || m_sipPort == 0 || m_httpPort == m_sipPort)
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_dir.path());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_script = std::make_unique<TestProcess>(
        m_options.script,
        QStringList{QStringLiteral("--build"), m_options.buildDir, QStringLiteral("--data"),
                    m_options.dataFile, QStringLiteral("--http-port"), QString::number(m_httpPort),
                    QStringLiteral("--sip-port"), QString::number(m_sipPort), QStringLiteral("--run-dir"),
                    runDir(), QStringLiteral("--sound"), QStringLiteral("private")},
        environment);
}

bool DemoStack::waitUntilReady()
{
    constexpr int attempts = 5;
    while (!isReady() && m_dir.isValid()) {
        if (m_script && waitForScript())
            break;
        // The constructor's launch counts as well, so at most four more follow it.
        if (m_attempts >= attempts)
            break;
        launch();
    }
    return isReady();
}

bool DemoStack::waitForScript()
{
    const bool ready =
        m_script->waitUntil([&] { return QFile::exists(runDir() + QStringLiteral("/ready")); }, 90s);
    QFile env(runDir() + QStringLiteral("/env"));
    // An empty value here keeps isReady() false. The prefix has 13 characters:
    // "PULSE_SERVER=unix:/x" leaves "unix:/x".
    if (ready && env.open(QIODevice::ReadOnly))
        m_pulseServer = env.readAll().trimmed().mid(qstrlen("PULSE_SERVER="));
    return isReady();
}

QProcessEnvironment DemoStack::soundEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(m_pulseServer));
    return environment;
}

QByteArray DemoStack::peerLog(const QString& number) const
{
    QFile log(runDir() + QStringLiteral("/peer-") + number + QStringLiteral(".log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

std::vector<qint64> DemoStack::stopAndListSurvivors()
{
    if (!m_script)
        return {};
    // Listed before the stop: once the script has ended, processes it left behind get another
    // parent and can no longer be found from its id.
    const std::vector<qint64> started = descendantProcesses(m_script->processId());
    m_script->stop();
    std::vector<qint64> alive;
    pollUntil(
        [&] {
            alive.clear();
            for (const qint64 process : started)
                if (processIsAlive(process))
                    alive.push_back(process);
            return alive.empty();
        },
        5s, 100ms);
    return alive;
}

std::size_t DemoStack::processCount() const
{
    return m_script ? descendantProcesses(m_script->processId()).size() : 0;
}
