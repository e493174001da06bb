/*
 * Starts a private PulseAudio through the runner script, with a device list worked out once from
 * the options, and controls it with pactl. launch() starts the process, and waitUntilReady() polls
 * "pactl info" until the server answers. The socket lies in the object's temporary folder, so its
 * address stays the same over stop() and start(). The headset is plugged in and out by loading and
 * unloading modules in the running server. Stream queries join two JSON lists, the streams and the
 * devices they refer to.
 */
#include "support/PulseAudioServer.h"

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
    // For "sink" and the headset's name this gives sink_properties="device.description='USB
    // Headset Analog Stereo'". The inner quotes keep the blanks inside one value when the server
    // parses the module's arguments.
    return QStringLiteral("%1_properties=\"device.description='%2'\"")
        .arg(QLatin1String(kind), QLatin1String(description));
}

QStringList sink(const char* name, const char* description)
{
    return {QStringLiteral("--sink"), QLatin1String(name), QLatin1String(description)};
}

// A microphone that hears what is played into the "micfeed" sink.
QStringList microphone(const char* name, const char* description)
{
    return {QStringLiteral("--mic"), QLatin1String(name), QStringLiteral("micfeed.monitor"),
            QLatin1String(description)};
}

// Turns the options into the runner's switches. The order matters: the HDMI sink comes before the
// speaker in the Laptop shape, and "micfeed" stands before the microphone that takes its monitor
// as source.
QStringList devicesOf(const PulseAudioServer::Options& options)
{
    QStringList devices;
    if (options.shape == PulseAudioServer::Shape::Laptop)
        // A desktop's server moves the streams of a card that goes to another (here: the default).
        devices << QStringLiteral("--module") << QStringLiteral("module-rescue-streams")
                << sink("hdmi", PulseAudioServer::hdmiName)
                << sink("speaker", PulseAudioServer::laptopCardName) << sink("micfeed", "MicFeed")
                << microphone("mic", PulseAudioServer::laptopCardName);
    else
        devices << sink("speaker", PulseAudioServer::speakerName) << sink("micfeed", "MicFeed")
                << microphone("mic", PulseAudioServer::microphoneName);
    for (const QStringList& module : options.modules)
        devices << QStringLiteral("--module") << module;
    // Named outright, so that the HDMI sink, though listed first, does not become the default in
    // the Laptop shape.
    devices << QStringLiteral("--default-sink") << QStringLiteral("speaker")
            << QStringLiteral("--default-source") << QStringLiteral("mic");
    return devices;
}

} // namespace

PulseAudioServer::PulseAudioServer(Shape shape)
    : PulseAudioServer(Options{shape, {}}, StartMode::Wait)
{}

PulseAudioServer::PulseAudioServer(Options options, StartMode mode)
    : m_devices(devicesOf(options))
{
    if (!m_dir.isValid())
        return;
    // qgetenv() returns an empty array both for an unset and for an empty variable, so the flag is
    // needed to restore the right one of the two.
    m_hadPulseServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_oldPulseServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    launch();
    if (mode == StartMode::Wait)
        waitUntilReady();
}

void PulseAudioServer::launch()
{
    // The old server has to be gone before a new one starts in the same folder on the same socket.
    m_process.reset();
    // Without this, waitUntilReady() would return the old server's result and not wait for the new
    // one.
    m_ready = false;
    m_process = std::make_unique<TestProcess>(
        QStringLiteral(KAVREN_PULSE_RUN), QStringList{m_dir.filePath(QStringLiteral("server"))} + m_devices);
}

bool PulseAudioServer::waitUntilReady()
{
    // pactl() returns empty on failure, so the first non-empty "info" shows that the server
    // accepts clients. A success is remembered until launch() or stop() clears it.
    if (!m_ready && m_process)
        m_ready = m_process->waitUntil([this] { return !pactl({QStringLiteral("info")}).isEmpty(); }, 10s);
    return m_ready;
}

bool PulseAudioServer::start()
{
    launch();
    return waitUntilReady();
}

void PulseAudioServer::stop()
{
    m_process.reset();
    m_ready = false;
}

PulseAudioServer::~PulseAudioServer()
{
    // The server ends first, while its folder still exists; m_dir is removed only after this body,
    // when the members are destroyed.
    m_process.reset();
    if (m_hadPulseServer)
        qputenv("PULSE_SERVER", m_oldPulseServer);
    else
        qunsetenv("PULSE_SERVER");
}

QString PulseAudioServer::serverAddress() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("server/native"));
}

// For child processes: the address is set here explicitly, so it does not depend on what
// PULSE_SERVER in this process says at the moment.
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
    // Not started, not finished within 5 seconds, crashed or a non-zero exit code all give an
    // empty result. A command that prints nothing, such as unload-module, gives one on success
    // too.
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
    // load-module prints the index of the new module. It is kept as text, the sink's before the
    // source's, so that takeLast() in unplugHeadset() unloads the source first.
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

// Lists the devices that the streams of process `pid` use, one entry for each stream, so a device
// with two streams appears twice. `devices` and `streams` are pactl's list names, and
// `deviceField` is the field of a stream that holds its device's index. For a stream with "sink":
// 1 and a sink of index 1 named "speaker", the entry is "speaker". If pactl fails for the streams,
// the list is empty.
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
        // The property is a string in the JSON, hence the comparison as text. A stream without it
        // yields an empty string and matches no process.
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
