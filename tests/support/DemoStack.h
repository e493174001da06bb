#pragma once

#include "support/TestProcess.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// The demo's operator stack for one test, started by the demo's own script (scripts/operator-sim):
// the account service, Kamailio, the test numbers and a private PulseAudio with the demo's
// devices ("speaker", the microphone "mic" fed from the sink "micfeed"), on free loopback ports
// and in a private folder.
class DemoStack
{
public:
    struct Options
    {
        QString script;   // scripts/operator-sim
        QString buildDir; // the build holding the simulator's programs
        QString dataFile;
    };

    explicit DemoStack(Options options, StartMode mode = StartMode::Wait);

    // Waits until the script reports the stack ready (after StartMode::Launch); true when it is.
    bool waitUntilReady();
    bool isReady() const { return !m_pulseServer.isEmpty(); }
    QByteArray output() { return m_script ? m_script->output() : QByteArray(); }
    QString serviceUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort); }
    const QByteArray& pulseServer() const { return m_pulseServer; }
    QProcessEnvironment soundEnvironment() const;

    // What a test number has printed so far ("connected", "ended after N ms", …).
    QByteArray peerLog(const QString& number) const;

    // Stops the script (it stops its parts) and returns the processes it had started that are
    // still alive a while later.
    std::vector<qint64> stopAndListSurvivors();

    // How many processes the script runs now (the stack's parts and theirs).
    std::size_t processCount() const;

private:
    QString runDir() const { return m_dir.filePath(QStringLiteral("run")); }
    void launch();
    bool waitForScript();

    Options m_options;
    QTemporaryDir m_dir;
    quint16 m_httpPort = 0;
    quint16 m_sipPort = 0;
    int m_attempts = 0;
    std::unique_ptr<TestProcess> m_script;
    QByteArray m_pulseServer;
};
