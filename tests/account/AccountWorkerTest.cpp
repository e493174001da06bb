#include "account/AccountWorker.h"

#include "account/HttpFake.h"
#include "account/HttpPrompt.h"
#include "support/LogFixture.h"
#include "support/QtApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace {

// Runs the starting thread's queued calls until `done` holds or the time is up.
template <typename Predicate> bool pumpUntil(Predicate done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

const QByteArray authAnswer = "OK\n420910000001;piece;sip.test;realm;42.5;en\n5000;Echo;Echo test\n";

// An account service on loopback: every action answers at once, except under "/slow/", which
// drips its answer a byte every 200 ms (a 30 s answer), and "call", which wants a password. It counts the
// requests that arrived and the dripping answers whose connection the client closed.
class WorkerTest : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ensureQtApp();
        m_fake.server().Get("/slow/", [this](const httplib::Request&, httplib::Response& response) {
            ++m_requests;
            response.set_chunked_content_provider("text/plain", [this](size_t sent, httplib::DataSink& sink) {
                if (m_stopping || sent >= 150)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (!sink.write("x", 1)) {
                    ++m_abandoned;
                    return false;
                }
                return true;
            });
        });
        m_fake.server().Get("/", [this](const httplib::Request& request, httplib::Response& response) {
            ++m_requests;
            const std::string action = request.get_param_value("action");
            // Over plain http a password goes only in a digest.
            if (action == "call" && !request.get_header_value("Authorization").starts_with("Digest ")) {
                response.status = 401;
                response.set_header("WWW-Authenticate",
                                    "Digest realm=\"operator\", nonce=\"4b1d\", qop=\"auth\"");
                return;
            }
            if (action == "call") {
                response.set_content("OK\n0;2.4;60;1;Cesko;\n", "text/plain");
                return;
            }
            response.set_content(authAnswer.toStdString(), "text/plain");
        });
        m_fake.start();
        m_config.setServiceBaseUrl(m_fake.url());
    }
    void TearDown() override
    {
        m_stopping = true;
        LogFixture::TearDown();
    }

    // A request that hangs in the drip until cancelled.
    bool startSlow(AccountWorker& worker, AccountPurpose purpose, QObject* context, bool& replied)
    {
        VoipConfig slow = m_config;
        slow.setServiceBaseUrl(m_fake.url() + QStringLiteral("/slow"));
        return worker.start(
            purpose, slow, context, [](VoipConfig& c) { return c.getWebSessionId(); },
            [&replied](AccountReply<QString>) { replied = true; });
    }

    HttpFake m_fake;
    VoipConfig m_config;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_abandoned{0};
    std::atomic<bool> m_stopping{false};
};

TEST_F(WorkerTest, RepliesOnTheStartingThreadWithTheAccountOfItsCopy)
{
    AccountWorker worker;
    QObject context;
    std::optional<AccountReply<bool>> login;
    Qt::HANDLE replyThread = nullptr;
    Qt::HANDLE workThread = nullptr;
    ASSERT_TRUE(worker.start(
        AccountPurpose::Login, m_config, &context,
        [&](VoipConfig& c) {
            workThread = QThread::currentThreadId();
            return c.authorize(QStringLiteral("1234567890"), c.languages().first());
        },
        [&](AccountReply<bool> reply) {
            replyThread = QThread::currentThreadId();
            login = std::move(reply);
        }));
    ASSERT_TRUE(pumpUntil([&] { return login.has_value(); }));
    EXPECT_EQ(replyThread, QThread::currentThreadId());
    EXPECT_NE(workThread, QThread::currentThreadId());
    ASSERT_TRUE(login->ok()) << login->error.toStdString();
    EXPECT_TRUE(*login->result);
    EXPECT_EQ(login->config.sipAccount().userName, "420910000001");
    EXPECT_EQ(login->config.httpOptions().cancel, nullptr); // the request's own settings stay behind
    // The caller's account changes only when it takes the copy's over.
    EXPECT_TRUE(m_config.sipAccount().userName.isEmpty());
    m_config.adoptAccount(login->config);
    EXPECT_EQ(m_config.sipAccount().userName, "420910000001");
    EXPECT_EQ(m_config.contacts().size(), 1);
    EXPECT_DOUBLE_EQ(m_config.getCreditValue(), 42.5); // the login's credit, no request
    EXPECT_FALSE(worker.isBusy(AccountPurpose::Login));

    // A failure comes back as its message; work without a value as a plain success.
    std::optional<AccountReply<CallInfo>> refused;
    std::optional<AccountReply<bool>> nothing;
    worker.start(
        AccountPurpose::CallCheck, m_config, &context, [](VoipConfig& c) { return c.verifyCall({}); },
        [&](AccountReply<CallInfo> reply) { refused = std::move(reply); });
    worker.start(
        AccountPurpose::StorePin, m_config, &context, [](VoipConfig&) {},
        [&](AccountReply<bool> reply) { nothing = std::move(reply); });
    ASSERT_TRUE(pumpUntil([&] { return refused && nothing; }));
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->error, QStringLiteral("Není zadáno telefonní číslo"));
    EXPECT_TRUE(nothing->ok());
}

TEST_F(WorkerTest, OneRequestPerPurposeAndCancelLetsGoAtOnce)
{
    AccountWorker worker;
    QObject context;
    bool slowReplied = false;
    ASSERT_TRUE(startSlow(worker, AccountPurpose::Credit, &context, slowReplied));
    ASSERT_TRUE(pumpUntil([&] { return m_requests == 1; }));
    EXPECT_TRUE(worker.isBusy(AccountPurpose::Credit));

    // The same purpose is refused while it runs; another purpose goes past it.
    bool secondReplied = false;
    EXPECT_FALSE(startSlow(worker, AccountPurpose::Credit, &context, secondReplied));
    std::optional<AccountReply<bool>> login;
    ASSERT_TRUE(worker.start(
        AccountPurpose::Login, m_config, &context,
        [](VoipConfig& c) { return c.authorize(QStringLiteral("1234567890"), c.languages().first()); },
        [&](AccountReply<bool> reply) { login = std::move(reply); }));
    ASSERT_TRUE(pumpUntil([&] { return login.has_value(); }));
    EXPECT_TRUE(login->ok());
    EXPECT_EQ(m_requests, 2);

    // Cancelled: the transfer ends without waiting for the next byte, no reply ever comes, and
    // the purpose is free again at once.
    QElapsedTimer clock;
    clock.start();
    worker.cancel(AccountPurpose::Credit);
    EXPECT_FALSE(worker.isBusy(AccountPurpose::Credit));
    EXPECT_TRUE(worker.waitForThreads(5000));
    const qint64 lettingGo = clock.elapsed();
    EXPECT_LT(lettingGo, 5000);
    std::printf("cancelled request let go after %lld ms\n", static_cast<long long>(lettingGo));
    ASSERT_TRUE(pumpUntil([&] { return m_abandoned == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(slowReplied);
    EXPECT_TRUE(startSlow(worker, AccountPurpose::Credit, &context, secondReplied));
    // The worker's end cancels what still runs.
}

TEST_F(WorkerTest, AReplyForAContextThatIsGoneIsDropped)
{
    AccountWorker worker;
    auto context = std::make_unique<QObject>();
    bool replied = false;
    std::promise<void> closed;
    ASSERT_TRUE(worker.start(
        AccountPurpose::Login, m_config, context.get(),
        [windowClosed = closed.get_future().share()](VoipConfig& c) {
            windowClosed.wait_for(std::chrono::seconds(10)); // the window closes meanwhile
            return c.authorize(QStringLiteral("1234567890"), c.languages().first());
        },
        [&](AccountReply<bool>) { replied = true; }));
    context.reset();
    closed.set_value();
    EXPECT_TRUE(worker.waitForThreads(10000));
    ASSERT_TRUE(pumpUntil([&] { return !worker.isBusy(AccountPurpose::Login); }));
    EXPECT_FALSE(replied);
    EXPECT_EQ(m_requests, 1);
}

// Answers the password question on the thread it is asked on, and notes that thread.
class RecordingPrompt : public HttpPrompt
{
public:
    bool askCertificate(CertificateProblem, const QString&, const QString&, const QString&,
                        const QString&) override
    {
        return false;
    }
    std::optional<Credentials> askCredentials(const QString&, const QString& realm) override
    {
        askedOn = QThread::currentThreadId();
        askedRealm = realm;
        return Credentials{QStringLiteral("user"), QStringLiteral("secret")};
    }
    Qt::HANDLE askedOn = nullptr;
    QString askedRealm;
};

TEST_F(WorkerTest, QuestionsOfTheRequestAreAskedOnTheStartingThread)
{
    AccountWorker worker;
    QObject context;
    RecordingPrompt prompt;
    m_config.setHttpPrompt(&prompt);
    std::optional<AccountReply<CallInfo>> call;
    ASSERT_TRUE(worker.start(
        AccountPurpose::CallCheck, m_config, &context,
        [](VoipConfig& c) { return c.verifyCall(QStringLiteral("420910000002")); },
        [&](AccountReply<CallInfo> reply) { call = std::move(reply); }));
    ASSERT_TRUE(pumpUntil([&] { return call.has_value(); }));
    ASSERT_TRUE(call->ok()) << call->error.toStdString();
    EXPECT_DOUBLE_EQ(call->result->pricePerMinute, 2.4);
    EXPECT_EQ(prompt.askedOn, QThread::currentThreadId());
    EXPECT_EQ(prompt.askedRealm, "operator");
    // The copy handed back asks the caller's own prompt again, not the request's relay.
    EXPECT_EQ(call->config.httpOptions().prompt, &prompt);
}

} // namespace
