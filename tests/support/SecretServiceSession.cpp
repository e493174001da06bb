/*
 * Gives a test a session bus of its own and, on request, a keyring daemon on it that provides the
 * Secret Service. The constructor works in a fixed order: write the bus configuration, start the
 * bus, wait for its socket, point this process at it, then start the keyring, which needs the bus
 * to claim its name. If a step up to the socket fails, it stops there, the environment stays
 * untouched and waitUntilReady() returns false. The destructor undoes the steps in reverse.
 */
#include "support/SecretServiceSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr const char* secretsName = "org.freedesktop.secrets";

// A session bus that only this test uses: no activatable services (so nothing starts behind the
// test's back) and everyone may own and call everything.
QByteArray busConfiguration(const QString& socketPath)
{
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(socketPath)
        .toUtf8();
}

} // namespace

SecretServiceSession::SecretServiceSession(Keyring keyring, StartMode mode)
{
    if (!m_dir.isValid())
        return;
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(busConfiguration(m_dir.filePath(QStringLiteral("bus"))));
    // Closing flushes the text to disk before dbus-daemon reads it.
    file.close();

    m_bus = std::make_unique<TestProcess>(
        QStringLiteral("dbus-daemon"), QStringList{QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                                   QStringLiteral("--config-file=") + config});
    // The socket file appears when the bus starts to listen; a client started earlier would find
    // nothing to connect to.
    if (!m_bus->waitUntil([this] { return QFileInfo::exists(m_dir.filePath(QStringLiteral("bus"))); }, 10s))
        return;

    // The flag tells an unset variable from an empty one, which qgetenv() reports alike.
    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress().toUtf8());
    // From here on the destructor has something to restore. It also implies that m_bus exists,
    // which waitUntilReady() relies on.
    m_addressSet = true;

    if (keyring == Keyring::Running)
        startKeyring();
    if (mode == StartMode::Wait)
        waitUntilReady();
}

void SecretServiceSession::startKeyring()
{
    // The keyring keeps its files and control socket in the temporary folder, never in the
    // user's home.
    const QString data = m_dir.filePath(QStringLiteral("data"));
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(data);
    QDir().mkpath(runtime);
    // A runtime directory has to be accessible to its owner alone, as the XDG rules demand.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Without a display the daemon cannot open a prompt on the desktop of whoever runs the tests.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_keyring =
        std::make_unique<TestProcess>(QStringLiteral("gnome-keyring-daemon"),
                                      QStringList{QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                                  QStringLiteral("--components=secrets")},
                                      env);
    // --unlock reads the password of the new login keyring from standard input.
    m_keyring->writeInput(QByteArrayLiteral("kavren-test"));
}

bool SecretServiceSession::waitUntilReady()
{
    // A success is remembered and not checked again. Without a bus address there is nothing to
    // wait for, so the result is false at once.
    if (m_ready || !m_addressSet)
        return m_ready;
    if (!m_keyring)
        m_ready = m_bus->isRunning();
    else
        m_ready =
            m_keyring->waitUntil([this] { return nameHasOwner(QString::fromLatin1(secretsName)); }, 10s);
    return m_ready;
}

QByteArray SecretServiceSession::output()
{
    return (m_bus ? m_bus->output() : QByteArray()) + (m_keyring ? m_keyring->output() : QByteArray());
}

SecretServiceSession::~SecretServiceSession()
{
    // The keyring is a client of the bus, so it ends first and does not lose its connection while
    // running.
    m_keyring.reset();
    m_bus.reset();
    if (!m_addressSet)
        return;
    if (m_hadAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_oldAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

QString SecretServiceSession::busAddress() const
{
    return QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
}

QProcessEnvironment SecretServiceSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
    return env;
}

// Runs secret-tool against this bus. Nothing returned means that it failed or took over 10
// seconds; an empty array means that it succeeded without printing.
std::optional<QByteArray> SecretServiceSession::secretTool(const QStringList& arguments,
                                                           const QByteArray& input) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("secret-tool"), arguments);
    process.write(input);
    // secret-tool reads a secret to store up to the end of its input, so it would wait until the
    // timeout if the channel stayed open.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// Asks the bus daemon itself, which answers whether or not the name is taken. The address is
// passed on the command line, so the environment plays no part.
bool SecretServiceSession::nameHasOwner(const QString& name) const
{
    QProcess process;
    process.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--bus=") + busAddress(), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    if (!process.waitForFinished(5000))
        return false;
    // dbus-send prints the reply's value with its type, so a taken name shows as "boolean true". A
    // failed call prints no such reply and counts as not owned.
    return process.readAllStandardOutput().contains("boolean true");
}
