/*
 * Runs the operator simulator as a separate process and drives it from two sides: through
 * VoipConfig, and through plain requests that change or inspect the simulator's state. The fixture
 * starts a simulator for each of its tests, points a VoipConfig at the address it listens on and
 * gives it a temporary folder for problem reports. A test signs in with authorize, then compares
 * what the client returns with the simulator's data, its output or its report files. The last test
 * starts the simulator itself, to check the command-line switch for slow answers.
 */
#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "support/FailureOf.h"
#include "support/LogFixture.h"
#include "support/OperatorSimProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A plain libcurl request to the simulator, outside the program's client: status and body.
std::pair<long, QByteArray> fetch(const QString& url, const QByteArray& postBody = {})
{
    CURL* h = curl_easy_init();
    QByteArray body;
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // curl_easy_setopt takes variable arguments, so the unary plus is needed to pass a plain
    // function pointer instead of the lambda object. Returning size * n tells libcurl that the
    // whole block was taken; a smaller count would abort the transfer.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
            static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * n));
            return size * n;
        });
    // Null, not empty, decides the method: the default argument is null and gives a GET, while ""
    // is empty but not null and gives a POST with an empty body.
    if (!postBody.isNull())
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, postBody.constData());
    // Stays 0 when the transfer fails, so a comparison with 200, 400 or 403 fails as well.
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK)
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return {status, body};
}

// The simulator on a free port with the tests' data file, for one test.
class OperatorSimTest : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ASSERT_TRUE(reports.isValid());
        sim = std::make_unique<OperatorSimProcess>(QStringLiteral(KAVREN_OPERATOR_SIM),
                                                   QStringLiteral(KAVREN_SIM_TEST_DATA), reports.path());
        ASSERT_TRUE(sim->isListening()) << sim->output().toStdString();
        // The port is known only once the simulator listens, so the address is taken after the
        // check above.
        baseUrl = sim->baseUrl();
        config.setServiceBaseUrl(baseUrl);
        config.setSystemDescription(QStringLiteral("Debian GNU/Linux 12 6.1 Build 0"));
    }

    const LanguageEntry& defaultLanguage() const { return config.languages().first(); }

    // Declared before sim because members are destroyed in reverse order: the process object goes
    // first, and the folder it was given is removed afterwards.
    QTemporaryDir reports;
    std::unique_ptr<OperatorSimProcess> sim;
    QString baseUrl;
    VoipConfig config;
};

TEST_F(OperatorSimTest, AuthorizeLoadsTheAccount)
{
    // The unknown PIN is tried first on the same object, which shows that a refused login does not
    // stand in the way of a later good one.
    EXPECT_FALSE(config.authorize(QStringLiteral("9999999999"), defaultLanguage()));
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), defaultLanguage()));
    const SipAccount& sip = config.sipAccount();
    EXPECT_EQ(sip.userName, "420910000001");
    EXPECT_EQ(sip.shownNumber, "*420910000001");
    EXPECT_EQ(sip.domain, "127.0.0.1");
    EXPECT_EQ(sip.realm, "kavren.test");
    // The simulator's own subscriber list gives the password Kamailio checks.
    QProcess subscribers;
    // The same program with another subcommand prints user, domain and password separated by tabs.
    // The password the client received is thus compared with a second output of the simulator, and
    // the line end in the expected text keeps a longer password from matching.
    subscribers.start(QStringLiteral(KAVREN_OPERATOR_SIM),
                      {"sip-subscribers", "--plain", "--data", QStringLiteral(KAVREN_SIM_TEST_DATA)});
    ASSERT_TRUE(subscribers.waitForFinished(10000));
    EXPECT_TRUE(subscribers.readAllStandardOutput().contains("420910000001\t127.0.0.1\t" +
                                                             sip.password.toUtf8() + "\n"));
    EXPECT_EQ(config.accountLanguage().code, "en");
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(config.contacts().size(), 2);
    EXPECT_EQ(config.contacts()[0].secondText, QStringLiteral("Kancelář"));
    EXPECT_EQ(config.contacts()[0].displayText, QStringLiteral("Žofie Nováková"));
    EXPECT_FALSE(logBytes().contains("Tajne1")) << "the configuration line stays out of the log";
    EXPECT_FALSE(logBytes().contains("auth=")) << "no request address in the log";
    // The output comes from another process and may arrive after the answer to the request, hence
    // the polling.
    EXPECT_TRUE(
        pollUntil([&] { return sim->output().contains("action=auth account=420910000001 status=200"); },
                  std::chrono::seconds(5)))
        << "every request is logged";
}

TEST_F(OperatorSimTest, CreditIsServedOnceFromAuthorizeThenAsked)
{
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), defaultLanguage()));
    // Changes the credit after the login has already delivered 152.5. The first getCreditValue
    // still returns that value, and only the second one asks the simulator and sees 99.75.
    ASSERT_EQ(fetch(baseUrl + "/sim/credit?user=420910000001&value=99.75", "").first, 200);
    EXPECT_DOUBLE_EQ(config.getCreditValue(), 152.5);
    EXPECT_DOUBLE_EQ(config.getCreditValue(), 99.75);
}

TEST_F(OperatorSimTest, VerifyCallQuotesAndRefuses)
{
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), defaultLanguage()));
    // The text after the first tilde contains another tilde, spaces and accented letters, so the
    // request has to carry all of them without disturbing the quote for the number.
    const CallInfo info = config.verifyCall(QStringLiteral("420910000002~Kancelář ~ Žofie"));
    EXPECT_DOUBLE_EQ(info.pricePerMinute, 1.2);
    EXPECT_EQ(info.firstInterval, 60);
    EXPECT_EQ(info.nextInterval, 1);
    EXPECT_EQ(info.callText, QStringLiteral("Česko"));
    EXPECT_EQ(config.verifyCall(QStringLiteral("5000")).lastText, QStringLiteral("ozvěna"));
    EXPECT_EQ(failureOf([&] { config.verifyCall(QStringLiteral("420900999999")); }),
              QStringLiteral("Špatné telefonní číslo"));
    // A number of the wrong length has a message of its own, yet 999 below, although shorter
    // still, is answered as a wrong number.
    EXPECT_EQ(failureOf([&] { config.verifyCall(QStringLiteral("42012")); }),
              QStringLiteral("Špatná délka telefonního čísla"));
    EXPECT_EQ(failureOf([&] { config.verifyCall(QStringLiteral("999")); }),
              QStringLiteral("Špatné telefonní číslo"));
}

TEST_F(OperatorSimTest, WebSessionIdsSignInOnceEach)
{
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), defaultLanguage()));
    // Both ids are fetched before either is used, so the test also shows that a newer id does not
    // cancel the older one and that using up the first leaves the second valid.
    const QString first = config.getWebSessionId();
    const QString second = config.getWebSessionId();
    EXPECT_NE(first, second);
    EXPECT_EQ(fetch(baseUrl + "/pages/hovory.html?id=" + first).first, 200);
    EXPECT_EQ(fetch(baseUrl + "/pages/hovory.html?id=" + first).first, 403) << "a session id signs in once";
    EXPECT_EQ(fetch(baseUrl + "/pages/rychle_kontakty.html?id=" + second).first, 200);

    // A separate object, so that no account from the successful login above is left in it when its
    // own login is refused.
    VoipConfig stranger;
    stranger.setServiceBaseUrl(baseUrl);
    EXPECT_FALSE(stranger.authorize(QStringLiteral("1111111111"), stranger.languages().first()));
    EXPECT_EQ(failureOf([&] { stranger.getWebSessionId(); }),
              "VoipConfig::getWebSessionId - Error response from server = Error");
}

TEST_F(OperatorSimTest, ProblemReportArrivesWithDescriptionAndLog)
{
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), defaultLanguage()));
    // Logged before the report is sent, so that the line is part of the log that goes with it.
    logInfo(u"something went wrong here");
    config.sendProblemReport(QStringLiteral("Nejde mi volat – ř"));
    // The reports folder is new for each test, so the first report has number 1; its description
    // and its log share that number.
    QFile meta(QDir(reports.path()).filePath("report-1.json"));
    ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(meta.readAll()).object();
    EXPECT_EQ(report.value("message").toString(), QStringLiteral("Nejde mi volat – ř"));
    EXPECT_EQ(report.value("account").toString(), "420910000001");
    EXPECT_EQ(report.value("filename").toString(), "pjsip.log");
    EXPECT_EQ(report.value("contentType").toString(), "text/plain");
    QFile log(QDir(reports.path()).filePath("report-1.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray sent = log.readAll();
    EXPECT_TRUE(sent.contains("something went wrong here"));
    // The log can grow after its content was taken for the report, so what was sent has to be the
    // beginning of the log and not the whole of it.
    EXPECT_TRUE(logBytes().startsWith(sent));
}

} // namespace

// A slow service for one action: the pause and the trickle apply to that action only, the
// request counts when it arrives (before its answer), and bad switches are refused.
TEST_F(OperatorSimTest, SlowAnswersPerAction)
{
    ASSERT_TRUE(config.authorize(QStringLiteral("1234567890"), defaultLanguage()));
    EXPECT_EQ(fetch(baseUrl + "/sim/slow?action=auth&delay=-1").first, 400);
    EXPECT_EQ(fetch(baseUrl + "/sim/slow?delay=10").first, 400);
    // The login above is the one arrival so far. The direct auth request below makes it two, which
    // the last line of the test checks, so reading the credit in between must not add another.
    EXPECT_EQ(fetch(baseUrl + "/sim/arrivals?action=auth").second, "1\n");

    const auto timed = [](const std::function<void()>& request) {
        QElapsedTimer clock;
        clock.start();
        request();
        return clock.elapsed();
    };
    // The auth answer (well over 100 bytes) at 100 bytes a second takes more than a second.
    ASSERT_EQ(fetch(baseUrl + "/sim/slow?action=auth&drip=100", "").first, 200);
    QByteArray answer;
    const qint64 dripped = timed([&] {
        answer = fetch(baseUrl + "/?action=auth&auth=" + VoipConfig::authValueOf("1234567890")).second;
    });
    EXPECT_GT(answer.size(), 100);
    // The whole-number division rounds the expected time down, and 200 ms are allowed on top. An
    // answer of 250 bytes gives 250 / 100 = 2, so it must take at least 2000 - 200 = 1800 ms.
    EXPECT_GE(dripped, 1000 * (answer.size() / 100) - 200);
    EXPECT_DOUBLE_EQ(config.getCreditValue(), 152.5); // the login's own credit, no request

    // A paused call answer is counted while it waits; the log line comes with the answer.
    ASSERT_EQ(fetch(baseUrl + "/sim/slow?action=call&delay=1500", "").first, 200);
    // verifyCall blocks until the delayed answer comes, so it runs on its own thread while this
    // one asks for the arrivals. Those requests are not slowed, because the delay is set for the
    // call action only.
    std::thread caller([&] { config.verifyCall(QStringLiteral("5000")); });
    EXPECT_TRUE(pollUntil([&] { return fetch(baseUrl + "/sim/arrivals?action=call").second == "1\n"; },
                          std::chrono::seconds(5)));
    // Holds only while the answer is still being held back, so the 1500 ms pause has to outlast
    // the polling above.
    EXPECT_FALSE(sim->output().contains("GET / action=call"));
    // The thread uses config by reference and has to end before the test does; after it the answer
    // is complete and the log line can be expected.
    caller.join();
    EXPECT_TRUE(
        pollUntil([&] { return sim->output().contains("GET / action=call"); }, std::chrono::seconds(5)));
    EXPECT_EQ(fetch(baseUrl + "/sim/arrivals?action=auth").second, "2\n");
}

TEST(OperatorSimSwitches, SlowFromTheCommandLine)
{
    QTemporaryDir reports;
    const QString data = QStringLiteral(KAVREN_SIM_TEST_DATA);
    // The part after the colon is not a number, so the simulator has to print its usage and exit
    // instead of starting to listen.
    TestProcess refused(QStringLiteral(KAVREN_OPERATOR_SIM), {"--data", data, "--slow", "auth:x"});
    refused.waitUntil([&] { return !refused.isRunning(); }, std::chrono::seconds(10));
    EXPECT_FALSE(refused.isRunning());
    EXPECT_TRUE(refused.output().contains("usage:")) << refused.output().toStdString();

    // The second field of the switch is the pause in milliseconds. The request below must
    // therefore take about 700 ms, and the check allows 50 ms less.
    OperatorSimProcess sim(
        {QStringLiteral(KAVREN_OPERATOR_SIM), data, reports.path(), {}, {"--slow", "websession:700:0"}},
        StartMode::Wait);
    ASSERT_TRUE(sim.isListening()) << sim.output().toStdString();
    const QString baseUrl = sim.baseUrl();
    QElapsedTimer clock;
    clock.start();
    // No login comes first: the auth value in the address is enough. Only the first three bytes
    // are compared, so whatever follows the status line does not matter.
    EXPECT_EQ(
        fetch(baseUrl + "/?action=websession&auth=" + VoipConfig::authValueOf("1234567890")).second.left(3),
        "OK\n");
    EXPECT_GE(clock.elapsed(), 650);
}
