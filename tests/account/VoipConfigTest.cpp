/*
 * Tests the account side of the program in three layers. Field splitting, number reading, the PIN
 * scrambling and MD5 are checked with tables of values; configuration answers are parsed from
 * memory; and the operations run against an HTTP server inside the test, whose answer for each
 * action is scripted beforehand. In that last layer a test sets an answer, calls the operation,
 * then looks at the result, the requests received and the state VoipConfig kept. failureOf turns
 * an exception into its message and success into "<no exception>", so both can stand in one table.
 */
#include "account/VoipConfig.h"

#include "SimData.h"
#include "account/AnswerFields.h"
#include "account/CMD5.h"
#include "account/HttpFake.h"
#include "account/ResponseLineReader.h"
#include "app/Exception.h"
#include "support/FailureOf.h"
#include "support/LogFixture.h"
#include "support/TestProcess.h"

#include <BuildSettings.h>
#include <QRegularExpression>
#include <QStringEncoder>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

namespace {

// Gives the bytes as the service sends them, for example E1 for "á". The encoding is not one of
// those built into QStringConverter; on Linux Qt needs ICU for it.
QByteArray windows1250(const QString& text)
{
    QStringEncoder encoder("windows-1250");
    return encoder.encode(text);
}

// A code that is not in the list yields the first entry instead of a failure, so a misspelt code
// in a test selects that language silently. The list must not be empty.
const LanguageEntry& language(const VoipConfig& config, const QString& code)
{
    for (const LanguageEntry& entry : config.languages())
        if (entry.code == code)
            return entry;
    return config.languages().first();
}

TEST(AnswerFields, SplitCountsSeparatorsPlusOne)
{
    // An empty line counts as one empty field, which is why the tests below expect "argc = 1"
    // where a line is empty or absent.
    EXPECT_EQ(splitFields("").size(), 1);
    EXPECT_EQ(splitFields("a;;b").size(), 3);
    EXPECT_EQ(splitFields("1;2;3;4;5;6"), (QList<QByteArray>{"1", "2", "3", "4", "5", "6"}));
}

TEST(AnswerFields, NumbersAreReadFromTheStartWithAPoint)
{
    // Reading stops at the first character that does not fit, and text without a leading number
    // gives 0. So "1,5" is 1, since the comma is no decimal separator, and "inf" and "nan" are 0,
    // unlike with strtod.
    const QList<QPair<QByteArray, double>> decimals = {
        {"12.5", 12.5}, {"", 0},    {"abc", 0}, {" 3.25 Kč", 3.25}, {"-1.5", -1.5}, {"+2", 2},
        {"1,5", 1},     {"inf", 0}, {"nan", 0}, {"1e3", 1000},      {"+-1", 0}};
    for (const auto& [text, value] : decimals)
        EXPECT_DOUBLE_EQ(readDecimal(text), value) << text.toStdString();
    // Values outside 32 bits are clamped to the nearest limit instead of wrapping; the last one
    // does not fit into 64 bits either.
    const QList<QPair<QByteArray, std::int32_t>> whole = {
        {"60", 60},
        {"x", 0},
        {"-5", -5},
        {"30s", 30},
        {"99999999999", std::numeric_limits<std::int32_t>::max()},
        {"-99999999999999999999", std::numeric_limits<std::int32_t>::min()}};
    for (const auto& [text, value] : whole)
        EXPECT_EQ(readWholeNumber(text), value) << text.toStdString();
}

namespace {

// The build settings as they come (cmake/BuildSettings.cmake); a deployment may set others.
bool defaultBuildSettings()
{
    // Guards the comparisons with fixed literals, which hold for these settings alone. string_view
    // makes the comparison one of characters, not of pointers.
    return BuildSettings::authMultiplier == 7919 && BuildSettings::authOffset == 1234567890123 &&
           std::string_view(BuildSettings::webSessionPrefix) == "kavrenWeb" &&
           std::string_view(BuildSettings::webSessionSuffix) == "sessionOK";
}

} // namespace

TEST(AuthValue, IsThePinScrambledWithWrappingArithmetic)
{
    // The values the account service expects: as the operator simulator computes them (its own
    // code), and for the default settings as computed once with Python's arbitrary-precision
    // integers, (pin × 7919 + 1234567890123) mod 2^64 read as signed.
    const struct
    {
        // With the default settings 1234567890 × 7919 is 9776543120910, and adding 1234567890123
        // gives 11011111011033. "12ab34" counts as 12: 95028 plus the offset is 1234567985151. An
        // empty PIN counts as 0 and leaves the offset alone.
        QString pin;
        const char* withDefaultSettings;
    } cases[] = {
        {QStringLiteral("1234567890"), "11011111011033"},
        {QStringLiteral("1234567890123"), "9777777689774160"},
        {QStringLiteral("12ab34"), "1234567985151"}, // the digits before the first other character
        {QString(), "1234567890123"},
        {QStringLiteral("9223372036854775807"), "-9223370802286893604"}, // wraps around
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin.toStdString());
        // This comparison holds with whatever settings the build has; the literals are checked in
        // addition when the defaults are in force.
        EXPECT_EQ(VoipConfig::authValueOf(c.pin), SimData::authValueOf(c.pin));
        if (defaultBuildSettings()) {
            EXPECT_EQ(VoipConfig::authValueOf(c.pin), QString::fromLatin1(c.withDefaultSettings));
        }
    }
}

TEST(CMD5, MatchesTheReferenceDigests)
{
    const QList<QPair<QByteArray, QByteArray>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {QByteArray("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"}, // the input ends at its zero
    };
    for (const auto& [input, digest] : vectors) {
        // The digest is available after calculate() has run. The 80-digit input is longer than
        // MD5's 64-byte block, so it also covers carrying state from one block to the next.
        CMD5 md5(input);
        EXPECT_FALSE(md5.isCalculated());
        EXPECT_TRUE(md5.calculate());
        EXPECT_EQ(md5.hexDigest(), digest);
    }
}

// --- Configuration answers, read from memory ---

struct LoadResult
{
    QString failure;
    SipAccount sip;
    double credit = 0;
    QList<Contact> contacts;
};

// Parses a body that starts at the configuration line, without the "OK" line that precedes it in a
// service answer. The state is copied out after a failure too, so tests can see what was taken
// over before the exception.
LoadResult load(const QByteArray& body)
{
    VoipConfig config;
    ResponseLineReader reader(body);
    LoadResult result;
    result.failure = failureOf([&] { config.loadConfiguration(reader); });
    result.sip = config.sipAccount();
    result.credit = config.credit();
    result.contacts = config.contacts();
    return result;
}

TEST(LoadConfiguration, ReadsTheSipAccountAndContacts)
{
    // The second field of the contact is in Windows-1250 and the third in UTF-8, within one line,
    // so the encoding has to be decided for each field and not for the line.
    const QByteArray body = "420910000001;Piece;sip.kavren.test;kavren;12.5;cz\n" +
                            windows1250("5000;Kancelář;") + QStringLiteral("Žofie Nováková").toUtf8() +
                            "\n1;2;3\n";
    const LoadResult r = load(body);
    EXPECT_EQ(r.failure, "<no exception>");
    EXPECT_EQ(r.sip.userName, "420910000001");
    // The service sends just the middle piece of the password; the build settings supply what goes
    // before and after it.
    EXPECT_EQ(r.sip.password, QString::fromUtf8(BuildSettings::sipPasswordPrefix) + "Piece" +
                                  QString::fromUtf8(BuildSettings::sipPasswordSuffix));
    EXPECT_EQ(r.sip.domain, "sip.kavren.test");
    EXPECT_EQ(r.sip.realm, "kavren");
    EXPECT_DOUBLE_EQ(r.credit, 12.5);
    ASSERT_EQ(r.contacts.size(), 2);
    EXPECT_EQ(r.contacts[0].dialText, "5000");
    EXPECT_EQ(r.contacts[0].secondText, QStringLiteral("Kancelář"));
    EXPECT_EQ(r.contacts[0].displayText, QStringLiteral("Žofie Nováková"));
    EXPECT_TRUE(load("u;p;d;r;;cz\n").contacts.isEmpty());
    EXPECT_DOUBLE_EQ(load("u;p;d;r;;cz\n").credit, 0);
}

// A contact line mixes the service's code page with UTF-8: the log shows each field as it reads,
// in the log's UTF-8, and never the configuration line with its password piece.
using LoadConfigurationLog = LogFixture;
TEST_F(LoadConfigurationLog, ContactsAreLoggedWithTheirNamesWhole)
{
    const QByteArray body = "420910000001;Piece;sip.kavren.test;kavren;12.5;cz\n" +
                            windows1250("5000;Kancelář;") + QStringLiteral("Žofie Nováková").toUtf8() + "\n";
    EXPECT_EQ(load(body).failure, "<no exception>");
    const QList<QByteArray> lines = logLines();
    // Exactly one line: the contact is logged, the configuration line is not.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("RudeZudiz      5000;Kancelář;Žofie Nováková").toUtf8()))
        << lines[0].constData();
    EXPECT_FALSE(logBytes().contains("Piece"));
}

TEST(LoadConfiguration, MalformedAnswersEndInTheirMessages)
{
    const QString sipMessage =
        QStringLiteral("[VoipConfig::loadConfiguration] Invalid format of SIP configuration line, argc = %1");
    const QString contactMessage =
        QStringLiteral("[VoipConfig::loadConfiguration] Invalid format of contact line, argc = %1");
    struct Case
    {
        const char* name;
        QByteArray body;
        QString failure;
        // Contacts read before the bad line stay in the list; they are not rolled back.
        int contactsKept;
    };
    // The configuration line must have exactly six fields. A missing one reads as an empty line
    // and so reports one field, and an empty line after it is a malformed contact, not the end of
    // the list.
    const QList<Case> cases = {
        {"no configuration line", "", sipMessage.arg(1), 0},
        {"five fields", "u;p;d;r;1\n", sipMessage.arg(5), 0},
        {"seven fields", "u;p;d;r;1;cz;x\n", sipMessage.arg(7), 0},
        {"empty contact line", "u;p;d;r;1;cz\n\n", contactMessage.arg(1), 0},
        {"short contact after a good one", "u;p;d;r;1;cz\na;b;c\na;b\n", contactMessage.arg(2), 1},
        {"overlong contact", "u;p;d;r;1;cz\n" + QByteArray(1025, 'x') + "\n",
         "HttpInetGetRespondLine - line buffer is overflowed, increase size", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadResult r = load(c.body);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.contacts.size(), c.contactsKept);
    }
    // A bad contact line comes after the SIP account and credit were replaced.
    const LoadResult partial = load("user;p;d;r;7.5;cz\na;b\n");
    EXPECT_EQ(partial.sip.userName, "user");
    EXPECT_DOUBLE_EQ(partial.credit, 7.5);
}

// --- The operations against a scripted service ---

// A scripted account service: the answer body of each action, and every query it was sent.
class FakeServiceTest : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        // The handler runs on a thread of the server, hence the lock. The query is recorded before
        // the answer is chosen, and an action without a script gets an empty body.
        fake.server().Get("/", [this](const httplib::Request& q, httplib::Response& r) {
            const std::scoped_lock lock(mutex);
            queries.append(q.params);
            r.set_content(answers[q.get_param_value("action")], "text/plain");
        });
        // Counts each attempt, failed ones included, so tests can tell how often a report was
        // sent.
        fake.server().Post("/", [this](const httplib::Request&, httplib::Response& r) {
            const std::scoped_lock lock(mutex);
            ++posts;
            r.status = postStatus;
            r.set_content("OK\n", "text/plain");
        });
        // The handlers are registered before the server starts, and its address is read once it
        // runs. The two-second receive timeout keeps a missing answer from holding up the tests
        // for long.
        fake.start();
        config.setServiceBaseUrl(fake.url());
        config.setSystemDescription(QStringLiteral("Test OS 1.0 Build 7"));
        HttpInetOptions options = config.httpOptions();
        options.receiveTimeout = std::chrono::seconds(2);
        config.setHttpOptions(options);
    }

    // Replaces the earlier answer of this action; it holds for all later requests until it is set
    // again.
    void answer(const std::string& action, const QByteArray& body)
    {
        const std::scoped_lock lock(mutex);
        answers[action] = body.toStdString();
    }
    // Counts the GET requests; the POSTs of problem reports are counted in posts.
    qsizetype requestCount()
    {
        const std::scoped_lock lock(mutex);
        return queries.size();
    }

    HttpFake fake;
    VoipConfig config;
    std::mutex mutex;
    std::map<std::string, std::string> answers;
    QList<httplib::Params> queries;
    int posts = 0;
    int postStatus = 200;
};

TEST_F(FakeServiceTest, EveryValueInTheUrlIsPercentEncoded)
{
    answer("call", "OK\nErrorSpatneCislo\n");
    // Holds the characters that would change a query if sent raw: "&action=auth" would add a
    // second action, "#" would end the query, and "%41" would arrive as "A". From the first tilde
    // on, the text is a name and is not sent.
    const QString number = QStringLiteral("12&action=auth#x y%41+ř");
    EXPECT_EQ(failureOf([&] { config.verifyCall(number + QStringLiteral("~Jméno ~ x")); }),
              QStringLiteral("Špatné telefonní číslo"));
    ASSERT_EQ(requestCount(), 1);
    const httplib::Params& params = queries[0];
    // The whole multimap is compared, so a repeated or additional parameter fails the test as well
    // as a missing one.
    std::multimap<std::string, std::string> expected = {{"auth", ""}, // no authorize yet
                                                        {"action", "call"},
                                                        {"number", number.toStdString()},
                                                        {"os", "Test OS 1.0 Build 7"},
                                                        {"verze", BuildSettings::programVersion}};
    EXPECT_EQ(params, expected);
}

TEST_F(FakeServiceTest, VerifyCallAnswers)
{
    struct Case
    {
        QByteArray body;
        QString failure;
    };
    // Two error codes on the second line have messages of their own; other failures quote the
    // status line or the field count. The status must be exactly "OK": with CRLF line ends the
    // carriage return stays in the line and the answer is refused.
    const QList<Case> cases = {
        {"OK\nErrorSpatneCislo\n", QStringLiteral("Špatné telefonní číslo")},
        {"OK\nErrorSpatnaDelkaCisla\n", QStringLiteral("Špatná délka telefonního čísla")},
        {"Error\n", "[VoipConfig::verifyCall] Error response from server = Error"},
        {"OK\r\n0;1;2;3;4;5\r\n", "[VoipConfig::verifyCall] Error response from server = OK\r"},
        {"", "[VoipConfig::verifyCall] Error response from server = "},
        // A refusal in the service's own words, in Windows-1250 like its other answers.
        {"Vol\xE1n\xED zak\xE1z\xE1no: \x8Apatn\xE9 \xE8\xEDslo\n",
         QStringLiteral(
             "[VoipConfig::verifyCall] Error response from server = Volání zakázáno: Špatné číslo")},
        {"OK\n1;2;3;4;5\n", "[VoipConfig::verifyCall] Invalid format of callinfo line, argc = 5"},
        {"OK\n", "[VoipConfig::verifyCall] Invalid format of callinfo line, argc = 1"},
        {"OK\n" + QByteArray(1025, '1') + "\n",
         "HttpInetGetRespondLine - line buffer is overflowed, increase size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer("call", c.body);
        EXPECT_EQ(failureOf([&] { config.verifyCall(QStringLiteral("420910000002")); }), c.failure);
    }

    // The price line is read in the order first value, price per minute, first interval, next
    // interval, then two texts; the line after it is not looked at.
    answer("call", "OK\n0.5;1.25;60;1;" + QStringLiteral("Česko – mobil").toUtf8() + ";konec\nignored\n");
    const CallInfo info = config.verifyCall(QStringLiteral("420910000002"));
    EXPECT_DOUBLE_EQ(info.firstValue, 0.5);
    EXPECT_DOUBLE_EQ(info.pricePerMinute, 1.25);
    EXPECT_EQ(info.firstInterval, 60);
    EXPECT_EQ(info.nextInterval, 1);
    EXPECT_EQ(info.callText, QStringLiteral("Česko – mobil"));
    EXPECT_EQ(info.lastText, "konec");

    const qsizetype before = requestCount();
    EXPECT_EQ(failureOf([&] { config.verifyCall(QString()); }),
              QStringLiteral("Není zadáno telefonní číslo"));
    EXPECT_EQ(requestCount(), before) << "an empty number is refused without asking";
}

TEST_F(FakeServiceTest, AuthorizeKeepsThePinAndFollowsTheLanguageRule)
{
    answer("auth", "Error\n");
    // A refusal is a false result, not an exception, and the PIN and chosen language are kept all
    // the same. Later requests are made with this PIN.
    EXPECT_FALSE(config.authorize(QStringLiteral("1234567890"), language(config, "cz")));
    EXPECT_EQ(config.pin(), "1234567890");
    EXPECT_EQ(config.pinAuth(), VoipConfig::authValueOf("1234567890"));
    EXPECT_EQ(config.accountLanguage().code, "cz");

    answer("auth", "OK\r\nu;p;d;r;1;cz\r\n");
    EXPECT_EQ(failureOf([&] { config.authorize(QStringLiteral("1234567890"), language(config, "cz")); }),
              "VoipConfig::authorize - Error response from server = OK\r");

    struct Case
    {
        const char* chosen;
        QByteArray code;
        const char* result;
    };
    // The account's language is taken over only if the user chose "default" and the code is in the
    // list. So "default" with "en" gives "en", an explicit "cz" stays, and the unlisted "xx"
    // leaves "default".
    for (const Case& c : {Case{"default", "en", "en"}, Case{"cz", "en", "cz"},
                          Case{"default", "xx", "default"}, Case{"ru", "default", "ru"}}) {
        answer("auth", "OK\n420910000001;p;d;r;3;" + c.code + "\n");
        EXPECT_TRUE(config.authorize(QStringLiteral("1234567890"), language(config, c.chosen)));
        EXPECT_EQ(config.accountLanguage().code, c.result) << c.chosen << " " << c.code.toStdString();
    }
    EXPECT_EQ(config.sipAccount().shownNumber, "*420910000001");
}

TEST_F(FakeServiceTest, FirstCreditAfterAuthorizeComesFromItsAnswer)
{
    answer("auth", "OK\nu;p;d;r;10.5;cz\na;b;c\n");
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), language(config, "default")));
    EXPECT_TRUE(config.creditFresh());
    const qsizetype afterAuthorize = requestCount();

    // A new answer is scripted before the first query of the credit: 10.5 must still come from
    // authorize, without a request. That use spends the fresh value, so the second call asks the
    // service and gets 9.25.
    answer("auth", "OK\nu;p;d;r;9.25;cz\na;b;c\nd;e;f\n");
    EXPECT_DOUBLE_EQ(config.getCreditValue(), 10.5);
    EXPECT_EQ(requestCount(), afterAuthorize);
    EXPECT_DOUBLE_EQ(config.getCreditValue(), 9.25);
    EXPECT_EQ(requestCount(), afterAuthorize + 1);
    // The list is replaced, not appended to: one contact from authorize and two from the refresh
    // make two, not three.
    EXPECT_EQ(config.contacts().size(), 2) << "the refresh reloads the contacts";
    EXPECT_EQ(QString::fromStdString(queries.last().find("auth")->second),
              VoipConfig::authValueOf("1234567890"));

    answer("auth", "Error\n");
    EXPECT_EQ(failureOf([&] { config.getCreditValue(); }),
              "VoipConfig::getCreditValue - Error response from server = Error");
    // A failed refresh throws but leaves the last known credit in place.
    EXPECT_DOUBLE_EQ(config.credit(), 9.25);
}

TEST_F(FakeServiceTest, WebSessionIdIsTheDigestOfPinAndChallenge)
{
    answer("auth", "Error\n");
    // The refused login is enough here, because authorize keeps the PIN even then and the digest
    // needs nothing else from the account.
    config.authorize(QStringLiteral("1234567890"), language(config, "default"));
    answer("websession", "OK\nc0ffee42\nignored\n");
    const QString id = config.getWebSessionId();
    // MD5 of "kavrenWeb" "1234567890" "c0ffee42" "sessionOK", computed once with another MD5
    // tool (Python's hashlib). With other settings the simulator's acceptance of the id
    // (OperatorSimTest.WebSessionIdsSignInOnceEach) is the anchor.
    if (defaultBuildSettings()) {
        EXPECT_EQ(id, QStringLiteral("1aba9617d23e9cedfb00f72347923fae"));
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());

    // The challenge is read into a smaller buffer than the configuration lines: 255 characters
    // still fit, 256 overflow.
    answer("websession", "OK\n" + QByteArray(255, 'a') + "\n");
    EXPECT_EQ(config.getWebSessionId().size(), 32);
    answer("websession", "OK\n" + QByteArray(256, 'a') + "\n");
    EXPECT_EQ(failureOf([&] { config.getWebSessionId(); }),
              "HttpInetGetRespondLine - line buffer is overflowed, increase size");
    answer("websession", "Error\n");
    EXPECT_EQ(failureOf([&] { config.getWebSessionId(); }),
              "VoipConfig::getWebSessionId - Error response from server = Error");
    // An answer without its challenge is an error answer, not a page signed with nothing.
    for (const QByteArray& body : {QByteArray("OK\n"), QByteArray("OK\n\n"), QByteArray("OK")}) {
        SCOPED_TRACE(body.toStdString());
        answer("websession", body);
        EXPECT_EQ(failureOf([&] { config.getWebSessionId(); }),
                  "VoipConfig::getWebSessionId - Error response from server = OK");
    }
}

TEST_F(FakeServiceTest, MakeSipUriUsesThePartBeforeTheFirstTilde)
{
    answer("auth", "OK\nu;p;sip.kavren.test;r;1;cz\n");
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), language(config, "default")));
    // The number ends at the first tilde, so a second one in the name does no harm; the domain
    // comes from the account loaded by authorize.
    EXPECT_EQ(config.makeSipUri(QStringLiteral("5000~Echo~x")), "sip:5000@sip.kavren.test");
    EXPECT_EQ(config.makeSipUri(QStringLiteral("420910000002")), "sip:420910000002@sip.kavren.test");
    EXPECT_EQ(failureOf([&] { config.makeSipUri(QString()); }),
              QStringLiteral("Není zadáno telefonní číslo"));
}

TEST_F(FakeServiceTest, ProblemReportIsTriedThreeTimesAndTheLogGoesOn)
{
    postStatus = 500;
    logInfo(u"before the report");
    // The exception of the failed sending reaches the caller once the three attempts are used up.
    EXPECT_EQ(failureOf([&] { config.sendProblemReport(QStringLiteral("nejde to")); }),
              "Not valid status of respond, status: 500");
    EXPECT_EQ(posts, 3);
    logInfo(u"after the report");
    const QList<QByteArray> lines = logLines();
    // Logging pauses during the report, so the two messages must be neighbours: the one before is
    // second to last and nothing stands between them.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("before the report")) << "nothing written while paused";
    EXPECT_TRUE(lines.last().endsWith("after the report"));

    postStatus = 200;
    EXPECT_EQ(failureOf([&] { config.sendProblemReport(QString()); }), "<no exception>");
    // Three failed attempts plus one: a success ends the attempts at once, and an empty
    // description is accepted.
    EXPECT_EQ(posts, 4);
}

TEST_F(FakeServiceTest, ProblemReportFailuresBeforeAndDuringSending)
{
    // An address that cannot even be split: one attempt, and its message is in the log.
    config.setServiceBaseUrl(QStringLiteral("ftp://127.0.0.1"));
    EXPECT_EQ(failureOf([&] { config.sendProblemReport(QStringLiteral("x")); }),
              "InternetCrackUrl error, le: 5");
    // The count of one shows both that the failure was logged and that it was not tried again.
    EXPECT_EQ(logBytes().count("InternetCrackUrl error"), 1);

    // Nobody listening: the POST fails each of three times.
    const ClosedPort closed;
    config.setServiceBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    EXPECT_EQ(failureOf([&] { config.sendProblemReport(QStringLiteral("x")); }),
              "Error on HttpSendRequestEx 7");
    // Logging must resume after a failed report too, otherwise the log would stay silent for the
    // rest of the run.
    logInfo(u"still logging");
    EXPECT_TRUE(logLines().last().endsWith("still logging"));
}

} // namespace
