/*
 * Serves a simulated account over HTTP from one SimData object, with handlers running on httplib's
 * worker threads. A request to "/" is first counted under its action, then answered under m_mutex,
 * and only then held back or trickled out with the lock released. A websession answer leaves a
 * challenge behind, which the page request whose id matches its digest uses up. The /sim routes
 * read or change the same state, so a new credit or slowness shows in later answers. Waiting has
 * its own mutex and condition variable, which let stop() cut it short.
 */
#include "AccountService.h"

#include <BuildSettings.h>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <httplib.h>

namespace {

constexpr const char* textPlain = "text/plain";

// A missing parameter and an empty one both come back empty; onSetSlow asks has_param where the
// difference matters.
QByteArray param(const httplib::Request& request, const char* name)
{
    return QByteArray::fromStdString(request.get_param_value(name));
}

QByteArray formValue(const httplib::Request& request, const char* name)
{
    return request.has_file(name) ? QByteArray::fromStdString(request.get_file_value(name).content)
                                  : QByteArray();
}

// Both texts are escaped, since a caller may pass in the request's own path. The two-argument
// arg() fills the markers in one pass, so a "%2" inside the title stays as it is.
QByteArray page(const QString& title, const QString& text)
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>%1</h1><p>%2</p></body></html>\n")
        .arg(title.toHtmlEscaped(), text.toHtmlEscaped())
        .toUtf8();
}

} // namespace

// extraLog may be null, and then lines go to stdout only. The service does not close it, so it
// must stay open as long as requests are logged.
AccountService::AccountService(SimData data, const QString& reportsDir, std::FILE* extraLog)
    : m_data(std::move(data))
    , m_reports(reportsDir)
    , m_extraLog(extraLog)
{}

// The handlers capture this, so the service has to outlive the server's use of them.
void AccountService::install(httplib::Server& server)
{
    server.Get("/", [this](const httplib::Request& q, httplib::Response& r) { onGet(q, r); });
    server.Post("/", [this](const httplib::Request& q, httplib::Response& r) { onPost(q, r); });
    // Only lower-case letters and underscores make a page name: /pages/my_account.html gets here,
    // /pages/Account2.html does not.
    server.Get(R"(/pages/[a-z_]+\.html)",
               [this](const httplib::Request& q, httplib::Response& r) { onPage(q, r); });
    server.Post("/sim/credit",
                [this](const httplib::Request& q, httplib::Response& r) { onSetCredit(q, r); });
    server.Post("/sim/bill", [this](const httplib::Request& q, httplib::Response& r) { onBill(q, r); });
    server.Post("/sim/slow", [this](const httplib::Request& q, httplib::Response& r) { onSetSlow(q, r); });
    // Same handler as the POST, so a plain GET with parameters changes the setting too.
    server.Get("/sim/slow", [this](const httplib::Request& q, httplib::Response& r) { onSetSlow(q, r); });
    server.Get("/sim/arrivals",
               [this](const httplib::Request& q, httplib::Response& r) { onArrivals(q, r); });
    server.Get("/registrace", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(
            page(QStringLiteral("Registrace"), QStringLiteral("Registrace nového účtu")).toStdString(),
            "text/html; charset=utf-8");
    });
    // Takes /wiki itself and anything below /wiki/, but not /wikis.
    server.Get(R"(/wiki(/.*)?)", [](const httplib::Request& q, httplib::Response& r) {
        r.set_content(page(QStringLiteral("Návod"), QString::fromStdString(q.path)).toStdString(),
                      "text/html; charset=utf-8");
    });
    server.set_logger([this](const httplib::Request& q, const httplib::Response& r) { logRequest(q, r); });
}

// arrive() locks m_mutex itself and the mutex is not recursive, so it has to run before the block
// below. The slowness is taken on arrival: a later change does not touch a request already under
// way.
void AccountService::onGet(const httplib::Request& request, httplib::Response& response)
{
    const QByteArray action = param(request, "action");
    const SlowAnswer slow = arrive(action);
    {
        const std::scoped_lock lock(m_mutex);
        answerGet(request, response, action);
    }
    answerSlowly(response, slow);
}

// Needs m_mutex held by the caller. The action is checked before the account, so an unknown action
// gets 400 whatever its auth value, while an unknown account gets a normal status with "Error" as
// the body.
void AccountService::answerGet(const httplib::Request& request, httplib::Response& response,
                               const QByteArray& action)
{
    const SimAccount* account = m_data.accountByAuth(param(request, "auth"));
    if (action != "auth" && action != "call" && action != "websession") {
        response.status = 400;
        response.set_content("unknown action\n", textPlain);
        return;
    }
    if (!account) {
        response.set_content("Error\n", textPlain);
        return;
    }
    if (action == "auth") {
        response.set_content(SimData::authAnswer(*account).toStdString(), textPlain);
    } else if (action == "call") {
        const QString number = QString::fromStdString(request.get_param_value("number"));
        // A refused or unknown number still has "OK" on the first line; the refusal stands on the
        // second, as in "OK\nErrorSpatneCislo\n".
        response.set_content(("OK\n" + m_data.callInfoLine(number) + '\n').toStdString(), textPlain);
    } else {
        // Four 32-bit values fill the 16 bytes, which become 32 hex characters. That hex text, not
        // the raw bytes, is stored and later hashed by onPage.
        QByteArray challenge(16, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(challenge.data()), 4);
        challenge = challenge.toHex();
        m_challenges.append({account->pin, challenge});
        response.set_content(("OK\n" + challenge + '\n').toStdString(), textPlain);
    }
}

// The action comes from a form part here, so a POST that is not multipart is counted under the
// empty action before it is refused.
void AccountService::onPost(const httplib::Request& request, httplib::Response& response)
{
    const SlowAnswer slow = arrive(formValue(request, "action"));
    {
        const std::scoped_lock lock(m_mutex);
        answerPost(request, response);
    }
    answerSlowly(response, slow);
}

// Needs m_mutex held by the caller, which also keeps two uploads from getting the same report
// number.
void AccountService::answerPost(const httplib::Request& request, httplib::Response& response)
{
    if (!request.is_multipart_form_data() || formValue(request, "action") != "log") {
        response.status = 400;
        response.set_content("expected a multipart problem report\n", textPlain);
        return;
    }
    const SimAccount* account = m_data.accountByAuth(formValue(request, "auth"));
    if (!account) {
        response.set_content("Error\n", textPlain);
        return;
    }
    // The number is used up even if saving fails. Counting starts at 1 for each service object and
    // opening with WriteOnly truncates, so an earlier run's report-1 in the same folder is
    // replaced.
    const int n = ++m_reportCount;
    const httplib::MultipartFormData log = request.get_file_value("log");
    QJsonObject meta{{QStringLiteral("account"), account->sipUser},
                     {QStringLiteral("message"), QString::fromUtf8(formValue(request, "message"))},
                     {QStringLiteral("os"), QString::fromUtf8(formValue(request, "os"))},
                     {QStringLiteral("verze"), QString::fromUtf8(formValue(request, "verze"))},
                     {QStringLiteral("filename"), QString::fromStdString(log.filename)},
                     {QStringLiteral("contentType"), QString::fromStdString(log.content_type)},
                     {QStringLiteral("logBytes"), static_cast<qint64>(log.content.size())}};
    QFile metaFile(m_reports.filePath(QStringLiteral("report-%1.json").arg(n)));
    QFile logFile(m_reports.filePath(QStringLiteral("report-%1.log").arg(n)));
    if (!metaFile.open(QIODevice::WriteOnly) || !logFile.open(QIODevice::WriteOnly)) {
        response.status = 500;
        response.set_content("cannot save the report\n", textPlain);
        return;
    }
    logFile.write(log.content.data(), static_cast<qint64>(log.content.size()));
    metaFile.write(QJsonDocument(meta).toJson());
    response.set_content("OK\n", textPlain);
}

// The id must be the lower-case hex MD5 of prefix, PIN, challenge and suffix. The digest cannot be
// turned back into a challenge, so it is worked out for each stored one until one fits.
void AccountService::onPage(const httplib::Request& request, httplib::Response& response)
{
    const std::scoped_lock lock(m_mutex);
    const QByteArray id = param(request, "id");
    for (qsizetype i = 0; i < m_challenges.size(); ++i) {
        const Challenge& c = m_challenges[i];
        const QByteArray input = QByteArray(BuildSettings::webSessionPrefix) + c.pin.toLatin1() +
                                 c.challenge + BuildSettings::webSessionSuffix;
        if (QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex() != id)
            continue;
        // The user is looked up before the removal because c refers into m_challenges. If accounts
        // share a PIN, the last of them gives the name.
        QString user;
        for (const SimAccount& account : m_data.accounts())
            if (account.pin == c.pin)
                user = account.sipUser;
        m_challenges.removeAt(i); // each challenge signs in once
        response.set_content(
            page(QString::fromStdString(request.path), QStringLiteral("Účet %1").arg(user)).toStdString(),
            "text/html; charset=utf-8");
        return;
    }
    // Reached with a missing or wrong id, and also with one that has already signed in.
    response.status = 403;
    response.set_content(
        page(QStringLiteral("Přístup odepřen"), QStringLiteral("Neplatná relace")).toStdString(),
        "text/html; charset=utf-8");
}

// The value replaces the credit rather than adding to it. An empty or non-numeric value fails the
// conversion, and then setCredit is not called.
void AccountService::onSetCredit(const httplib::Request& request, httplib::Response& response)
{
    const std::scoped_lock lock(m_mutex);
    const QString user = QString::fromStdString(request.get_param_value("user"));
    bool ok = false;
    const double value = QString::fromStdString(request.get_param_value("value")).toDouble(&ok);
    if (ok && m_data.setCredit(user, value)) {
        response.set_content("OK\n", textPlain);
        return;
    }
    response.status = 404;
    response.set_content("no such account or value\n", textPlain);
}

// A test number reports a call it answered once the call has ended: the caller's credit falls by
// the call's price under the dialled number's tariff.
void AccountService::onBill(const httplib::Request& request, httplib::Response& response)
{
    const std::scoped_lock lock(m_mutex);
    const QString caller = QString::fromStdString(request.get_param_value("caller"));
    const QString number = QString::fromStdString(request.get_param_value("number"));
    bool ok = false;
    // A missing duration fails the conversion, so no bill is made and no credit changes.
    const qint64 milliseconds =
        QString::fromStdString(request.get_param_value("milliseconds")).toLongLong(&ok);
    const std::optional<SimBill> bill = ok ? m_data.bill(caller, number, milliseconds) : std::nullopt;
    if (!bill) {
        response.status = 404;
        response.set_content("no such account, number or duration\n", textPlain);
        return;
    }
    const QByteArray line =
        QStringLiteral("bill account=%1 number=%2 seconds=%3 billed=%4 cost=%5 credit=%6\n")
            .arg(caller, number)
            .arg(bill->seconds, 0, 'f', 3)
            .arg(bill->billedSeconds, 0, 'f', 0)
            .arg(bill->cost, 0, 'f', 4)
            .arg(bill->credit, 0, 'f', 4)
            .toUtf8();
    logLine(line);
    // Drops the five characters of "bill ", so the answer starts at "account=" and otherwise
    // equals the logged line.
    response.set_content(line.mid(5).toStdString(), textPlain);
}

// Locks m_mutex itself, so the caller must not hold it. The new pair replaces the old one as a
// whole; two zeros bring back normal speed.
void AccountService::setSlowAnswer(const QByteArray& action, SlowAnswer slow)
{
    const std::scoped_lock lock(m_mutex);
    m_slow[action] = slow;
}

void AccountService::stop()
{
    {
        const std::scoped_lock lock(m_stopMutex);
        // Set under the mutex so that a thread between testing the flag and going to sleep cannot
        // miss the wake-up. It is not reset, so every later pause ends at once.
        m_stopping = true;
    }
    m_stopped.notify_all();
}

// wait_for gives the predicate's final value, true when stopping, hence the negation. A spurious
// wake-up just goes on waiting for the remaining time.
bool AccountService::pause(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_stopMutex);
    return !m_stopped.wait_for(lock, time, [this] { return m_stopping; });
}

// Counts before any check, so refused requests are included. An action without a setting gets the
// default SlowAnswer, which means no delay and no trickle.
AccountService::SlowAnswer AccountService::arrive(const QByteArray& action)
{
    const std::scoped_lock lock(m_mutex);
    ++m_arrivals[action];
    return m_slow.value(action);
}

// The pause runs on the request's own server thread, outside the lock, so other requests go on.
void AccountService::answerSlowly(httplib::Response& response, SlowAnswer slow)
{
    if (slow.delayMs > 0 && !pause(std::chrono::milliseconds(slow.delayMs))) {
        response.status = 503;
        return;
    }
    if (slow.dripBytesPerSecond <= 0)
        return;
    // httplib calls the provider after this function has returned, so the body is moved into
    // shared ownership that the lambda keeps alive.
    const auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    const std::string type = response.get_header_value("Content-Type");
    // Ten portions a second, at least one byte each.
    const size_t portion = std::max(1, slow.dripBytesPerSecond / 10);
    // The gap follows from the rounded portion to keep the rate: 25 bytes a second gives 2 bytes
    // every 80 ms, and 4 a second gives 1 byte every 250 ms.
    const auto gap = std::chrono::milliseconds(1000 * static_cast<int>(portion) / slow.dripBytesPerSecond);
    response.set_content_provider(
        body->size(), type.empty() ? textPlain : type.c_str(),
        [this, body, portion, gap](size_t offset, size_t length, httplib::DataSink& sink) {
            // The gap comes before each portion, the first included. Returning false makes httplib
            // give up the transfer, which is how stop() ends a trickle midway.
            if (!pause(gap))
                return false;
            // httplib calls again with a higher offset until the whole size is sent; length is
            // what remains, so the last portion may be shorter.
            return sink.write(body->data() + offset, std::min(portion, length));
        });
}

// A parameter left out counts as 0, so naming only the action clears its slowness. One that is
// present but not a whole number is refused.
void AccountService::onSetSlow(const httplib::Request& request, httplib::Response& response)
{
    const QByteArray action = param(request, "action");
    bool delayOk = true;
    bool dripOk = true;
    const SlowAnswer slow{request.has_param("delay") ? param(request, "delay").toInt(&delayOk) : 0,
                          request.has_param("drip") ? param(request, "drip").toInt(&dripOk) : 0};
    if (action.isEmpty() || !delayOk || !dripOk || slow.delayMs < 0 || slow.dripBytesPerSecond < 0) {
        response.status = 400;
        response.set_content("expected action, delay (ms) and drip (bytes per second)\n", textPlain);
        return;
    }
    setSlowAnswer(action, slow);
    response.set_content("OK\n", textPlain);
}

// Gives 0 for an action that has not arrived yet, without adding an entry for it.
void AccountService::onArrivals(const httplib::Request& request, httplib::Response& response)
{
    const std::scoped_lock lock(m_mutex);
    response.set_content(QByteArray::number(m_arrivals.value(param(request, "action"))).toStdString() + '\n',
                         textPlain);
}

// Uploads carry auth and action as form parts, so those are tried when the query has none. The
// handler has released m_mutex by the time the logger runs, so it can be locked here. A failed
// sign-in reads "request GET / action=auth account=unknown status=200".
void AccountService::logRequest(const httplib::Request& request, const httplib::Response& response)
{
    QByteArray auth = param(request, "auth");
    if (auth.isEmpty())
        auth = formValue(request, "auth");
    QByteArray action = param(request, "action");
    if (action.isEmpty())
        action = formValue(request, "action");
    const std::scoped_lock lock(m_mutex);
    const SimAccount* account = m_data.accountByAuth(auth);
    const QByteArray line = "request " + QByteArray::fromStdString(request.method) + ' ' +
                            QByteArray::fromStdString(request.path) +
                            " action=" + (action.isEmpty() ? "-" : action) +
                            " account=" + (account ? account->sipUser.toUtf8() : QByteArray("unknown")) +
                            " status=" + QByteArray::number(response.status) + '\n';
    logLine(line);
}

// Callers hold m_mutex, which keeps lines from different worker threads whole and in the same
// order in both outputs. Each line is flushed so that a reader sees it at once.
void AccountService::logLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
    if (m_extraLog) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_extraLog);
        std::fflush(m_extraLog);
    }
}
