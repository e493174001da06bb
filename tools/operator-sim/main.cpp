// kavren-operator-sim: the operator's account service on loopback, for the demo and the tests.
// Usage and the data file's format: README.md beside this file.

#include "AccountService.h"
#include "SimData.h"

#include <BuildSettings.h>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Holds the parsed command line. An empty command means run the service. Empty text elsewhere
// means the option was not given: reports then go to a new temporary folder, the SIP domains stay
// as the data file has them, and no extra log is opened. Port 0 asks the system for a free port.
struct Options
{
    QString command;
    QString data;
    int port = 18080;
    QString bind = QStringLiteral("127.0.0.1");
    QString reports;
    QString sipDomain;
    QString log;
    bool plain = false;
    QString pin;
    QList<QPair<QByteArray, AccountService::SlowAnswer>> slow;
};

// "ACTION:DELAY_MS[:DRIP_BYTES_PER_SECOND]", e.g. "auth:0:1" drips the auth answers a byte a second.
std::optional<QPair<QByteArray, AccountService::SlowAnswer>> parseSlow(const QString& text)
{
    // Two or three parts are accepted and the action must not be empty. "auth:500" gives a delay
    // of 500 ms and a drip of 0, while "auth" and ":500" are refused.
    const QStringList parts = text.split(u':');
    if (parts.size() < 2 || parts.size() > 3 || parts[0].isEmpty())
        return std::nullopt;
    bool delayOk = false;
    // Starts as true because the two-part form has no drip number to convert, so nothing would set
    // it.
    bool dripOk = true;
    const AccountService::SlowAnswer slow{parts[1].toInt(&delayOk),
                                          parts.size() == 3 ? parts[2].toInt(&dripOk) : 0};
    if (!delayOk || !dripOk || slow.delayMs < 0 || slow.dripBytesPerSecond < 0)
        return std::nullopt;
    return std::pair{parts[0].toUtf8(), slow};
}

void usage()
{
    std::fprintf(stderr,
                 "usage: kavren-operator-sim [--data FILE] [--port N] [--bind ADDRESS] [--reports DIR]\n"
                 "                           [--sip-domain DOMAIN] [--log FILE]\n"
                 "                           [--slow ACTION:DELAY_MS[:DRIP_BYTES_PER_SECOND]]...\n"
                 "       kavren-operator-sim sip-subscribers [--data FILE] [--sip-domain DOMAIN] [--plain]\n"
                 "       kavren-operator-sim demo-info [--data FILE]\n"
                 "       kavren-operator-sim pin-auth PIN\n");
}

// Walks the arguments once, after the program name. A branch that needs a value matches only when
// next() delivers one, so an option at the very end without its value falls through to the last
// else and the whole command line is refused. A second command ends there too, because the command
// is already set. A repeated option overwrites the earlier value, except --slow, which collects.
std::optional<Options> parse(const QStringList& args)
{
    Options o;
    o.data = QCoreApplication::applicationDirPath() + QStringLiteral("/demo-data.json");
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Moves i on to the value, so the loop does not look at it again as an option. The value
        // is taken as it stands, even when it begins with "--".
        const auto next = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        std::optional<QString> value;
        if ((a == u"sip-subscribers" || a == u"demo-info") && o.command.isEmpty()) {
            o.command = a;
        } else if (a == u"pin-auth" && o.command.isEmpty() && (value = next())) {
            o.command = a;
            o.pin = *value;
        } else if (a == u"--plain") {
            o.plain = true;
        } else if (a == u"--data" && (value = next())) {
            o.data = *value;
        } else if (a == u"--port" && (value = next())) {
            bool ok = false;
            o.port = value->toInt(&ok);
            // 0 is allowed here and is resolved when serve() binds; 70000 or "80a" is refused.
            if (!ok || o.port < 0 || o.port > 65535)
                return std::nullopt;
        } else if (a == u"--bind" && (value = next())) {
            o.bind = *value;
        } else if (a == u"--reports" && (value = next())) {
            o.reports = *value;
        } else if (a == u"--sip-domain" && (value = next())) {
            o.sipDomain = *value;
        } else if (a == u"--log" && (value = next())) {
            o.log = *value;
        } else if (a == u"--slow" && (value = next())) {
            const auto slow = parseSlow(*value);
            if (!slow)
                return std::nullopt;
            o.slow.append(*slow);
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// db_text separates columns with ":"; a ":" or "\" inside a value is escaped.
QByteArray dbTextValue(const QString& value)
{
    // The backslash must be replaced first, or the ones added for ":" would be doubled and the
    // colon would separate columns again. The value a:b\c becomes a\:b\\c.
    QByteArray bytes = value.toUtf8();
    bytes.replace("\\", "\\\\").replace(":", "\\:");
    return bytes;
}

// Prints one row per account, either as a db_text table with its column header or, when plain, as
// tab-separated user, domain and password with no header and no escaping. In the table form the
// two closing colons leave ha1 and ha1b empty, so the password column is what carries the secret.
int printSubscribers(const SimData& data, bool plain)
{
    if (!plain)
        std::printf("id(int,auto) username(string) domain(string) password(string) ha1(string,null) "
                    "ha1b(string,null)\n");
    int id = 0;
    for (const SimAccount& account : data.accounts()) {
        // Kamailio compares the domain without a port.
        const QString domain = account.domain.section(u':', 0, 0);
        const QString password = SimData::sipPassword(account);
        if (plain)
            std::printf("%s\t%s\t%s\n", account.sipUser.toUtf8().constData(), domain.toUtf8().constData(),
                        password.toUtf8().constData());
        else
            std::printf("%d:%s:%s:%s::\n", ++id, dbTextValue(account.sipUser).constData(),
                        dbTextValue(domain).constData(), dbTextValue(password).constData());
    }
    return 0;
}

// Tab-separated lines for the scripts: the accounts a demo can log in with and the test numbers.
int printDemoInfo(const SimData& data)
{
    // Keeps each value in one column of one line: tabs and newlines turn into spaces, and an empty
    // value becomes "-", so a script that merges neighbouring tabs still counts the columns
    // correctly. The returned bytes live until the printf call that uses them is over.
    const auto field = [](const QString& text) {
        QString clean = text;
        clean.replace(u'\t', u' ').replace(u'\n', u' ');
        return (clean.isEmpty() ? QStringLiteral("-") : clean).toUtf8();
    };
    // How the build that this simulator belongs to reaches the SIP server: the scripts hand out
    // the SIP domain with the port of that transport.
    std::printf("sip\t%s\t%s\n", BuildSettings::sipTransport, BuildSettings::mediaEncryption);
    for (const SimAccount& account : data.accounts())
        std::printf("account\t%s\t%s\t%s\t%s\t%s\n", field(account.pin).constData(),
                    field(account.sipUser).constData(), field(account.realm).constData(),
                    QByteArray::number(account.credit, 'f', 2).constData(),
                    field(account.language).constData());
    // Prefix entries have an empty number and cannot be dialled as they stand, so they are left
    // out along with entries that have no role.
    for (const SimNumber& number : data.numbers())
        if (!number.role.isEmpty() && !number.number.isEmpty())
            std::printf("number\t%s\t%s\t%s\n", field(number.number).constData(),
                        field(number.role).constData(), field(number.text).constData());
    return 0;
}

// Runs the service until a stop signal comes. Returns 1 when the log cannot be opened or the
// address cannot be bound, and 0 after an orderly stop.
int serve(SimData data, const Options& options)
{
    std::unique_ptr<QTemporaryDir> ownReports;
    QString reports = options.reports;
    if (reports.isEmpty()) {
        ownReports =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kavren-reports-XXXXXX"));
        // The folder has to outlive the program so that the reports can still be read after it has
        // ended.
        ownReports->setAutoRemove(false);
        reports = ownReports->path();
    }
    QDir().mkpath(reports);
    std::FILE* extraLog = nullptr;
    if (!options.log.isEmpty() && !(extraLog = std::fopen(options.log.toLocal8Bit().constData(), "a"))) {
        std::fprintf(stderr, "cannot open %s\n", options.log.toLocal8Bit().constData());
        return 1;
    }

    // The server thread runs until SIGTERM or SIGINT reaches the waiting main thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The signals must be blocked before the worker thread is created, because a new thread
    // inherits the mask. Otherwise a signal could reach a thread that does not wait for it and end
    // the process by its default action, and sigwait() needs them blocked as well.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    AccountService service(std::move(data), reports, extraLog);
    for (const auto& [action, slow] : options.slow)
        service.setSlowAnswer(action, slow);
    httplib::Server server;
    service.install(server);
    const std::string host = options.bind.toStdString();
    int port = options.port;
    // Both ways of binding end in one check: a failure leaves port at -1, and a system-chosen port
    // replaces the 0, so the line printed below names the real one.
    if (port == 0)
        port = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), options.port);
        return 1;
    }
    std::printf("reports in %s\nlistening on http://%s:%d\n", reports.toLocal8Bit().constData(), host.c_str(),
                port);
    // Standard output is buffered in full when it goes to a pipe, so without the flush a script
    // waiting for the address would not see it while the server runs.
    std::fflush(stdout);
    std::thread worker([&server] { server.listen_after_bind(); });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The worker returns from listen_after_bind() only once the server is stopped, so stop has to
    // come before join. The log is closed after the join, when the server no longer handles
    // requests.
    service.stop();
    server.stop();
    worker.join();
    if (extraLog)
        std::fclose(extraLog);
    return 0;
}

} // namespace

// Exit code 2 means a bad command line and 1 a failure at work, such as a data file that does not
// load.
int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    const std::optional<Options> options = parse(QCoreApplication::arguments());
    if (!options) {
        usage();
        return 2;
    }
    // Needs only the PIN, so it is answered before the data file is read and works without one.
    if (options->command == u"pin-auth") {
        std::printf("%s\n", SimData::authValueOf(options->pin).toLatin1().constData());
        return 0;
    }
    QString error;
    std::optional<SimData> data = SimData::load(options->data, error);
    if (!data) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // Has to happen before the commands branch off, since the subscriber list and the running
    // service must both use the replaced domain.
    if (!options->sipDomain.isEmpty())
        data->setSipDomain(options->sipDomain);
    if (options->command == u"sip-subscribers")
        return printSubscribers(*data, options->plain);
    if (options->command == u"demo-info")
        return printDemoInfo(*data);
    return serve(std::move(*data), *options);
}
