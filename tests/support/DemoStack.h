#pragma once

#include "support/TestProcess.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// The demo's operator stack for one test, started by the demo's own script (scripts/operator-sim):
// the account service, Kamailio, the test numbers and a private PulseAudio with the demo's
// devices ("speaker", the microphone "mic" fed from the sink "micfeed"), on free loopback ports
// and in a private folder.
class DemoStack
{
public:
    // `script`: scripts/operator-sim; `buildDir`: the build holding the simulator's programs.
    DemoStack(const QString& script, const QString& buildDir, const QString& dataFile)
    {
        if (!m_dir.isValid())
            return;
        // The script takes its ports from the command line (Kamailio cannot report a port it was
        // given by the kernel): ports free a moment ago, and fresh ones when the script finds one
        // taken meanwhile and gives up.
        for (int attempt = 0; attempt < 5 && !isReady(); ++attempt) {
            m_httpPort = freeUdpPort();
            m_sipPort = freeUdpPort();
            if (m_httpPort != 0 && m_sipPort != 0 && m_httpPort != m_sipPort)
                start(script, buildDir, dataFile);
        }
    }

    bool isReady() const { return !m_pulseServer.isEmpty(); }
    QByteArray output() { return m_script ? m_script->output() : QByteArray(); }
    QString serviceUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort); }
    const QByteArray& pulseServer() const { return m_pulseServer; }
    QProcessEnvironment soundEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(m_pulseServer));
        return environment;
    }

    // What a test number has printed so far ("connected", "ended after N ms", …).
    QByteArray peerLog(const QString& number) const
    {
        QFile log(runDir() + QStringLiteral("/peer-") + number + QStringLiteral(".log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Stops the script (it stops its parts) and returns the processes it had started that are
    // still alive a while later.
    std::vector<qint64> stopAndListSurvivors()
    {
        if (!m_script)
            return {};
        const std::vector<qint64> started = descendantProcesses(m_script->processId());
        m_script->stop();
        std::vector<qint64> alive;
        for (int attempt = 0; attempt < 50; ++attempt) {
            alive.clear();
            for (const qint64 process : started)
                if (processIsAlive(process))
                    alive.push_back(process);
            if (alive.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return alive;
    }

    // How many processes the script runs now (the stack's parts and theirs).
    std::size_t processCount() const
    {
        return m_script ? descendantProcesses(m_script->processId()).size() : 0;
    }

private:
    QString runDir() const { return m_dir.filePath(QStringLiteral("run")); }

    void start(const QString& script, const QString& buildDir, const QString& dataFile)
    {
        m_script.reset(); // an earlier attempt's script, which gave up
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), m_dir.path());
        environment.remove(QStringLiteral("PULSE_SERVER"));
        m_script = std::make_unique<TestProcess>(
            script,
            QStringList{QStringLiteral("--build"), buildDir, QStringLiteral("--data"), dataFile,
                        QStringLiteral("--http-port"), QString::number(m_httpPort),
                        QStringLiteral("--sip-port"), QString::number(m_sipPort), QStringLiteral("--run-dir"),
                        runDir(), QStringLiteral("--sound"), QStringLiteral("private")},
            environment);
        const bool ready = m_script->waitUntil(
            [&] { return QFile::exists(runDir() + QStringLiteral("/ready")); }, std::chrono::seconds(90));
        QFile env(runDir() + QStringLiteral("/env"));
        if (ready && env.open(QIODevice::ReadOnly))
            m_pulseServer = env.readAll().trimmed().mid(qstrlen("PULSE_SERVER="));
    }

    QTemporaryDir m_dir;
    quint16 m_httpPort = 0;
    quint16 m_sipPort = 0;
    std::unique_ptr<TestProcess> m_script;
    QByteArray m_pulseServer;
};
