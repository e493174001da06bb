/*
 * Runs a private sound server as a child process and reports when it can be used. The temporary
 * folder ties the parts together: the runner gets its "server" subfolder, and the address handed
 * to clients is a socket inside it. start() launches the runner and then asks the server through
 * pactl until it replies, so the address is of use only after start() has returned true. The
 * destructor ends the child.
 */
#include "LoopbackSound.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

LoopbackSound::LoopbackSound() = default;

// The body runs before the members are destroyed, so the server is stopped while its folder still
// exists. It gets 3 s to end by itself before it is killed.
LoopbackSound::~LoopbackSound()
{
    if (!m_server)
        return;
    m_server->terminate();
    if (!m_server->waitForFinished(3000)) {
        m_server->kill();
        m_server->waitForFinished(3000);
    }
}

QString LoopbackSound::serverAddress() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("server/native"));
}

bool LoopbackSound::start(QString& error)
{
    if (!m_dir.isValid()) {
        error = QStringLiteral("no temporary folder for the sound server");
        return false;
    }
    const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/kavren-pulse-run");
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The peer's own standard output carries its event lines for scripts, so the child's output is
    // kept out of it; its errors are still shown.
    m_server->setStandardOutputFile(QProcess::nullDevice());
    // A killed peer must not leave its sound server behind.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server->start(runner, {m_dir.filePath(QStringLiteral("server")), QStringLiteral("--sink"),
                             QStringLiteral("loop"), QLatin1String(speakerName), QStringLiteral("--mic"),
                             QStringLiteral("loopmic"), QStringLiteral("loop.monitor"),
                             QLatin1String(microphoneName)});
    if (!m_server->waitForStarted(5000)) {
        error = QStringLiteral("%1 did not start: %2").arg(runner, m_server->errorString());
        return false;
    }
    // The deadline is checked only between attempts, and one attempt can block for up to 3 s, so
    // the wait may run somewhat past 10 s.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_server->state() != QProcess::Running) {
            error = QStringLiteral("pulseaudio ended at start (exit code %1)").arg(m_server->exitCode());
            return false;
        }
        if (answers())
            return true;
        QThread::msleep(50);
    }
    error = QStringLiteral("pulseaudio did not answer within 10 s");
    return false;
}

// The address is set in a copy of the environment for pactl alone, so this process's own variables
// stay unchanged. A pactl that hangs, crashes or exits with an error counts as no answer.
bool LoopbackSound::answers() const
{
    QProcess pactl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    pactl.setProcessEnvironment(env);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(3000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}
