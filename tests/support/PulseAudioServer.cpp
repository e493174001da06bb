#include "support/PulseAudioServer.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// A module argument giving a device its description (which may hold blanks).
QString described(const char* kind, const char* description)
{
    return QStringLiteral("%1_properties=\"device.description='%2'\"")
        .arg(QLatin1String(kind), QLatin1String(description));
}

QString nullSink(const char* name, const char* description)
{
    return QStringLiteral("load-module module-null-sink sink_name=%1 %2\n")
        .arg(QLatin1String(name), described("sink", description));
}

QString microphone(const char* name, const char* description)
{
    return QStringLiteral("load-module module-remap-source master=micfeed.monitor source_name=%1 %2\n")
        .arg(QLatin1String(name), described("source", description));
}

} // namespace

PulseAudioServer::PulseAudioServer(Shape shape)
{
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    const QString config = m_dir.filePath(QStringLiteral("server.pa"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    QString script =
        QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n").arg(socket);
    // A desktop's server moves the streams of a card that goes to another (here: the default).
    if (shape == Shape::Laptop)
        script += QStringLiteral("load-module module-rescue-streams\n") + nullSink("hdmi", hdmiName) +
                  nullSink("speaker", laptopCardName) + nullSink("micfeed", "MicFeed") +
                  microphone("mic", laptopCardName);
    else
        script += nullSink("speaker", speakerName) + nullSink("micfeed", "MicFeed") +
                  microphone("mic", microphoneName);
    script += QStringLiteral("set-default-sink speaker\nset-default-source mic\n");
    file.write(script.toUtf8());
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

bool PulseAudioServer::plugHeadset()
{
    if (!m_headsetModules.isEmpty())
        return true;
    // pactl takes the module's arguments as one string each.
    const QByteArray sink = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                   QStringLiteral("sink_name=headset"), described("sink", headsetName)})
                                .trimmed();
    if (sink.isEmpty())
        return false;
    m_headsetModules << QString::fromLatin1(sink);
    const QByteArray source =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
               QStringLiteral("master=micfeed.monitor"), QStringLiteral("source_name=headset_mic"),
               described("source", headsetName)})
            .trimmed();
    if (source.isEmpty())
        return false;
    m_headsetModules << QString::fromLatin1(source);
    return true;
}

bool PulseAudioServer::unplugHeadset()
{
    // The source goes first, as a real card's would.
    while (!m_headsetModules.isEmpty())
        pactl({QStringLiteral("unload-module"), m_headsetModules.takeLast()});
    return !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                .contains("headset");
}

namespace {

// index → name of every sink or source.
QHash<qint64, QString> namesByIndex(const QJsonDocument& list)
{
    QHash<qint64, QString> names;
    for (const QJsonValue& device : list.array())
        names.insert(device[QStringLiteral("index")].toInteger(), device[QStringLiteral("name")].toString());
    return names;
}

QStringList devicesOfStreams(const PulseAudioServer& server, qint64 pid, const char* devices,
                             const char* streams, const char* deviceField)
{
    const QHash<qint64, QString> names = namesByIndex(QJsonDocument::fromJson(server.pactl(
        {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QLatin1String(devices)})));
    const QJsonDocument list = QJsonDocument::fromJson(server.pactl(
        {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), QLatin1String(streams)}));
    QStringList result;
    for (const QJsonValue& stream : list.array()) {
        const QString owner =
            stream[QStringLiteral("properties")][QStringLiteral("application.process.id")].toString();
        if (owner == QString::number(pid))
            result << names.value(stream[QLatin1String(deviceField)].toInteger());
    }
    return result;
}

} // namespace

QStringList PulseAudioServer::sinksOfStreams(qint64 pid) const
{
    return devicesOfStreams(*this, pid, "sinks", "sink-inputs", "sink");
}

QStringList PulseAudioServer::sourcesOfStreams(qint64 pid) const
{
    return devicesOfStreams(*this, pid, "sources", "source-outputs", "source");
}
