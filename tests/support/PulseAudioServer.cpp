#include "support/PulseAudioServer.h"

#include <QFile>
#include <chrono>

using namespace std::chrono_literals;

PulseAudioServer::PulseAudioServer()
{
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    const QString config = m_dir.filePath(QStringLiteral("server.pa"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                              "load-module module-null-sink sink_name=speaker "
                              "sink_properties=device.description=TestSpeaker\n"
                              "load-module module-null-sink sink_name=micfeed "
                              "sink_properties=device.description=MicFeed\n"
                              "load-module module-remap-source master=micfeed.monitor source_name=mic "
                              "source_properties=device.description=TestMic\n"
                              "set-default-sink speaker\nset-default-source mic\n")
                   .arg(socket)
                   .toUtf8());
    file.close();

    m_config = config;
    m_hadPulseServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_oldPulseServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    start();
}

bool PulseAudioServer::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process.reset();
    m_process = std::make_unique<TestProcess>(
        QStringLiteral("pulseaudio"),
        QStringList{QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"), m_config},
        env);
    m_ready = m_process->waitUntil([this] { return !pactl({QStringLiteral("info")}).isEmpty(); }, 10s);
    return m_ready;
}

void PulseAudioServer::stop()
{
    m_process.reset();
    m_ready = false;
}

PulseAudioServer::~PulseAudioServer()
{
    m_process.reset();
    if (m_hadPulseServer)
        qputenv("PULSE_SERVER", m_oldPulseServer);
    else
        qunsetenv("PULSE_SERVER");
}

QString PulseAudioServer::serverAddress() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

QProcessEnvironment PulseAudioServer::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    return env;
}

QByteArray PulseAudioServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}
