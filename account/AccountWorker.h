#pragma once

#include "account/CancelFlag.h"
#include "account/HttpPromptRelay.h"
#include "account/VoipConfig.h"
#include "app/Exception.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

// What an account-service request is for. At most one request of each purpose runs at a time.
enum class AccountPurpose
{
    Login,
    CallCheck,
    Credit,
    WebSession,
    ProblemReport,
    StorePin,
};

// The answer of one request, handed back to the thread that started it.
template <typename Result> struct AccountReply
{
    // The copy of the account the request ran on, with whatever the service said in it; the
    // caller decides what to take over (VoipConfig::adoptAccount).
    VoipConfig config;
    std::optional<Result> result; // empty when the request failed
    QString error;                // the failure's message (already in the log)
    // Unreachable when the service could not be reached at all (no answer came): the request
    // may succeed once the network is there.
    FailureKind failure = FailureKind::Other;

    bool ok() const { return result.has_value(); }
};

// The account service's requests off the windows' thread. A request runs the plain blocking
// VoipConfig operations on a COPY of the account, on one of the worker's threads, and its reply
// comes back as a queued call on the starting thread, tied to a context object: a context that
// is gone by then (a closed window) never receives it. A request can be cancelled: libcurl stops
// at once and its reply is dropped. Certificate and password questions go to the windows'
// thread and the request waits for the answer there.
class AccountWorker
{
public:
    AccountWorker();
    // Cancels every request and waits for its thread to let go (cancelled transfers end at once).
    ~AccountWorker();
    AccountWorker(const AccountWorker&) = delete;
    AccountWorker& operator=(const AccountWorker&) = delete;

    // Runs work(copy of config) on a worker thread and then done(reply) on this thread, if context
    // still exists and the request was not cancelled. False, and nothing started, while a request
    // of the same purpose runs.
    template <typename Work, typename Done>
    bool start(AccountPurpose purpose, const VoipConfig& config, QObject* context, Work work, Done done);

    // Drops the running request of that purpose (its reply never comes); harmless when none runs.
    void cancel(AccountPurpose purpose);
    void cancelAll();
    bool isBusy(AccountPurpose purpose) const;

    // Blocks until no request thread runs any more, cancelled ones included; tests and shutdown.
    bool waitForThreads(int timeoutMs = -1);

private:
    struct Slot
    {
        quint64 id = 0;
        std::shared_ptr<CancelFlag> cancel;
    };
    // One thread per request (a few a minute at most); joined once it has ended.
    struct Runner
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    static constexpr std::size_t purposeCount = 6;

    quint64 begin(AccountPurpose purpose, std::shared_ptr<CancelFlag> cancel);
    // True when the request is still the current one of its purpose; then it ends here.
    bool finish(AccountPurpose purpose, quint64 id);
    void assertHomeThread() const;
    void launch(std::function<void()> job);
    void joinEnded();

    QObject m_home;                // lives on the starting thread; replies and questions are queued to it
    std::vector<Runner> m_runners; // starting thread only
    std::array<Slot, purposeCount> m_slots{}; // starting thread only
    quint64 m_lastId = 0;
};

template <typename Work, typename Done>
bool AccountWorker::start(AccountPurpose purpose, const VoipConfig& config, QObject* context, Work work,
                          Done done)
{
    using Returned = std::invoke_result_t<Work&, VoipConfig&>;
    using Result = std::conditional_t<std::is_void_v<Returned>, bool, Returned>;
    assertHomeThread();
    if (isBusy(purpose))
        return false;

    // Everything the request's thread needs, by value; nothing of the caller is reached from there.
    struct Request
    {
        VoipConfig copy;
        Work work;
        Done done;
        QPointer<QObject> context;
    };
    auto cancel = std::make_shared<CancelFlag>();
    const quint64 id = begin(purpose, cancel);
    auto request = std::make_shared<Request>(Request{config, std::move(work), std::move(done), context});

    launch([this, purpose, id, cancel, request] {
        const HttpInetOptions original = request->copy.httpOptions();
        HttpPromptRelay relay(original.prompt, &m_home, cancel);
        HttpInetOptions options = original;
        options.cancel = cancel;
        options.prompt = original.prompt ? &relay : nullptr;
        request->copy.setHttpOptions(options);

        auto reply = std::make_shared<AccountReply<Result>>();
        try {
            if constexpr (std::is_void_v<Returned>) {
                request->work(request->copy);
                reply->result = true;
            } else {
                reply->result = request->work(request->copy);
            }
        } catch (const Exception& e) {
            reply->error = e.message();
            reply->failure = e.kind();
        } catch (const std::exception& e) {
            reply->error = QString::fromLocal8Bit(e.what());
        }
        request->copy.setHttpOptions(original);
        reply->config = std::move(request->copy);
        if (cancel->isCancelled())
            return;
        QMetaObject::invokeMethod(
            &m_home,
            [this, purpose, id, request, reply] {
                if (!finish(purpose, id) || !request->context)
                    return;
                request->done(std::move(*reply));
            },
            Qt::QueuedConnection);
    });
    return true;
}
