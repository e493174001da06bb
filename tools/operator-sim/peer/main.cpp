// kavren-peer: one test number of the operator simulator (see TestPeer.h and ../README.md).

#include "LoopbackSound.h"
#include "TestPeer.h"
#include "app/Exception.h"
#include "app/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to the second socket and the event loop watches the first. It is global
// because a signal handler is given nothing but the signal number.
std::array<int, 2> signalPipe{-1, -1};

// A signal can interrupt any code, so the handler does nothing but write(), which is allowed
// there; calling into Qt is not. The value of the byte does not matter, its arrival does.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the engine un-registers and the sound server stops.
bool quitOnStopSignals(QCoreApplication& app)
{
    // The sockets must exist before the handlers are installed, or an early signal would be
    // written to descriptor -1 and lost.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe.data()) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // The byte is left unread. A signal that comes before the event loop runs therefore still ends
    // it, since the notifier fires as soon as the loop starts.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Returns the exit code as well, so that a caller can print the reason and leave in one statement.
int fail(const QString& text)
{
    std::fprintf(stderr, "kavren-peer: %s\n", text.toUtf8().constData());
    return 1;
}

} // namespace

// Checks the whole command line first, then installs the signal handlers, starts the sound server
// and finally the peer. The order matters on the way out too: the peer goes first, then the log is
// closed, and the sound server stops last.
int main(int argc, char* argv[])
{
    // Started by a script or a test: end with it, even when it is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the call above took effect, and then no signal would ever
    // come. Being a child of process 1 shows that this has happened.
    if (::getppid() == 1)
        return 1;

    // Has to exist before the sound server is started, which looks for its runner in the
    // application's folder.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavren-peer"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A test number of the operator simulator"));
    parser.addHelpOption();
    const QCommandLineOption roleOption(
        QStringLiteral("role"), QStringLiteral("echo, ringForever or callBack"), QStringLiteral("ROLE"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("The number to register as"),
                                        QStringLiteral("NUMBER"));
    const QCommandLineOption passwordFileOption(QStringLiteral("password-file"),
                                                QStringLiteral("File holding the SIP password"),
                                                QStringLiteral("FILE"));
    const QCommandLineOption domainOption(QStringLiteral("domain"), QStringLiteral("Registrar host[:port]"),
                                          QStringLiteral("DOMAIN"));
    const QCommandLineOption realmOption(QStringLiteral("realm"), QStringLiteral("Digest realm"),
                                         QStringLiteral("REALM"));
    const QCommandLineOption billingOption(QStringLiteral("billing-url"),
                                           QStringLiteral("Where answered calls are reported when they end"),
                                           QStringLiteral("URL"));
    const QCommandLineOption delayOption(QStringLiteral("call-back-delay"),
                                         QStringLiteral("Seconds before calling back (default 5)"),
                                         QStringLiteral("SECONDS"), QStringLiteral("5"));
    const QCommandLineOption transportOption(QStringLiteral("transport"),
                                             QStringLiteral("udp, tcp or tls (default: the build's)"),
                                             QStringLiteral("TRANSPORT"));
    const QCommandLineOption encryptionOption(
        QStringLiteral("media-encryption"),
        QStringLiteral("srtp-mandatory, srtp-optional or none (default: the build's)"),
        QStringLiteral("ENCRYPTION"));
    const QCommandLineOption caFileOption(
        QStringLiteral("ca-file"), QStringLiteral("CAs trusted for the SIP server besides the system's"),
        QStringLiteral("FILE"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Engine log file"),
                                       QStringLiteral("FILE"));
    parser.addOptions({roleOption, userOption, passwordFileOption, domainOption, realmOption, billingOption,
                       delayOption, transportOption, encryptionOption, caFileOption, logOption});
    // Prints the help or an error and exits by itself for --help, an unknown option or a missing
    // value, so the code below sees only well-formed options.
    parser.process(app);

    TestPeer::Options options;
    // Leaving out --role gives an empty name, which is refused here like any other unknown one.
    const auto role = TestPeer::roleFromName(parser.value(roleOption));
    if (!role)
        return fail(QStringLiteral("unknown role '%1'").arg(parser.value(roleOption)));
    options.role = *role;
    options.user = parser.value(userOption);
    options.domain = parser.value(domainOption);
    options.realm = parser.value(realmOption);
    // Without the option the build's own transport, already set in Options, stays in force. Only
    // the three listed names reach the conversion; the media encryption below is handled in the
    // same way.
    if (parser.isSet(transportOption)) {
        const QString name = parser.value(transportOption);
        if (name != u"udp" && name != u"tcp" && name != u"tls")
            return fail(QStringLiteral("unknown transport '%1'").arg(name));
        options.transport = sipTransportNamed(name.toStdString());
    }
    if (parser.isSet(encryptionOption)) {
        const QString name = parser.value(encryptionOption);
        if (name != u"srtp-mandatory" && name != u"srtp-optional" && name != u"none")
            return fail(QStringLiteral("unknown media encryption '%1'").arg(name));
        options.mediaEncryption = mediaEncryptionNamed(name.toStdString());
    }
    if (parser.isSet(caFileOption))
        options.caFile = parser.value(caFileOption);
    if (options.user.isEmpty() || options.domain.isEmpty() || options.realm.isEmpty())
        return fail(QStringLiteral("--user, --domain and --realm are needed"));
    // The password comes from a file, not the command line, which every local user can read.
    QFile passwordFile(parser.value(passwordFileOption));
    // This makes --password-file mandatory in effect: without it the file name is empty and cannot
    // be opened.
    if (!passwordFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the password file '%1'").arg(passwordFile.fileName()));
    // Trimming drops the newline that editors and echo put at the end of the file, which would
    // otherwise become part of the password. A password cannot begin or end with white space for
    // the same reason.
    options.password = QString::fromUtf8(passwordFile.readAll().trimmed());
    if (parser.isSet(billingOption)) {
        options.billingUrl = QUrl(parser.value(billingOption), QUrl::StrictMode);
        // Only plain http is accepted, so an https address is refused as well. Without the option
        // the address stays empty and the peer reports nothing.
        if (!options.billingUrl.isValid() || options.billingUrl.scheme() != QLatin1String("http"))
            return fail(QStringLiteral("--billing-url must be an http address"));
    }
    bool delayValid = false;
    // Fractions of a second are allowed: "2.5" becomes 2500 ms. 0 calls back without a pause, and
    // an hour is the upper bound.
    const double delay = parser.value(delayOption).toDouble(&delayValid);
    if (!delayValid || delay < 0 || delay > 3600)
        return fail(QStringLiteral("bad --call-back-delay"));
    options.callBackDelay = std::chrono::milliseconds(static_cast<long long>(delay * 1000));

    // Done before the sound server is started, because from here on a stop signal leads to a
    // normal return, in which the destructors run, instead of ending the process on the spot.
    if (!quitOnStopSignals(app))
        return fail(QStringLiteral("cannot install the signal handlers"));
    if (parser.isSet(logOption))
        logOpenAt(parser.value(logOption));

    // Declared outside the peer's block so that it outlives the peer: the engine shuts down while
    // its sound server is still there.
    LoopbackSound sound;
    QString error;
    if (!sound.start(error))
        return fail(error);
    // The engine runs in this process and finds the server through this variable, so it must be
    // set before peer.start() opens the sound devices. Without it the peer would use the desktop's
    // own sound.
    qputenv("PULSE_SERVER", sound.serverAddress().toUtf8());

    int result = 0;
    {
        // The inner block destroys the peer, and its engine with it, before the log is closed, so
        // that the engine's shutdown can still be logged.
        TestPeer peer(options);
        try {
            peer.start();
            result = app.exec();
        } catch (const Exception& e) {
            // Reached, for instance, when the loopback devices are missing; the exit code is then
            // 1, but the clean-up below still takes place.
            result = fail(e.message());
        }
    }
    if (parser.isSet(logOption))
        logClose();
    return result;
}
