#include "LoopbackSound.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

LoopbackSound::LoopbackSound() = default;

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
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

bool LoopbackSound::start(QString& error)
{
    if (!m_dir.isValid()) {
        error = QStringLiteral("no temporary folder for the sound server");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("server.pa"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    file.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                              "load-module module-null-sink sink_name=loop "
                              "sink_properties=device.description=%2\n"
                              "load-module module-remap-source master=loop.monitor source_name=loopmic "
                              "source_properties=device.description=%3\n"
                              "set-default-sink loop\nset-default-source loopmic\n")
                   .arg(m_dir.filePath(QStringLiteral("native")), QLatin1String(speakerName),
                        QLatin1String(microphoneName))
                   .toUtf8());
    file.close();

    // The server keeps its state in the private folder and never looks for a session bus.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(env);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->setStandardOutputFile(QProcess::nullDevice());
    // A killed peer must not leave its sound server behind.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"), config});
    if (!m_server->waitForStarted(5000)) {
        error = QStringLiteral("pulseaudio did not start: %1").arg(m_server->errorString());
        return false;
    }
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

bool LoopbackSound::answers() const
{
    QProcess pactl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    pactl.setProcessEnvironment(env);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(3000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}
