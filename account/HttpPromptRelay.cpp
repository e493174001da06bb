/*
 * Lets a worker thread put a question to the windows and block until it is answered. Both
 * overrides pack their arguments into a callable for askOnHome, which queues it on the home
 * object's thread and waits on a shared Pending record. Without a target, or once cancelled, the
 * caller gets the refusal: false or nullopt.
 */
#include "account/HttpPromptRelay.h"

#include "account/CancelFlag.h"

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

// One question on its way to the windows' thread and its answer on the way back.
template <typename Answer> struct Pending
{
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Answer> answer; // guarded by mutex
    bool abandoned = false;       // guarded by mutex: nobody waits any more, do not ask
};

// Call it from a thread other than home's: a home thread blocked here could not run the queued
// question.
template <typename Answer>
Answer askOnHome(QObject* home, HttpPrompt* target, const CancelFlag* cancel,
                 std::function<Answer(HttpPrompt&)> question, Answer refusal)
{
    if (!target)
        return refusal;
    // Shared ownership, because a cancelled worker returns while the queued lambda may still need
    // the record.
    auto pending = std::make_shared<Pending<Answer>>();
    QMetaObject::invokeMethod(
        home,
        [pending, target, question] {
            {
                const std::scoped_lock lock(pending->mutex);
                if (pending->abandoned)
                    return;
            }
            // Asked without holding the lock, so the worker can still notice a cancel and leave
            // while the question is open; the late answer is then read by nobody.
            Answer answer = question(*target);
            const std::scoped_lock lock(pending->mutex);
            pending->answer = std::move(answer);
            pending->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    // The user may take long; a cancelled request must not wait for him.
    while (!pending->answer) {
        if (cancel && cancel->isCancelled()) {
            pending->abandoned = true;
            return refusal;
        }
        pending->answered.wait_for(lock, std::chrono::milliseconds(50));
    }
    return std::move(*pending->answer);
}

} // namespace

HttpPromptRelay::HttpPromptRelay(HttpPrompt* target, QObject* home, std::shared_ptr<const CancelFlag> cancel)
    : m_target(target)
    , m_home(home)
    , m_cancel(std::move(cancel))
{}

bool HttpPromptRelay::askCertificate(CertificateProblem problem, const QString& host, const QString& issuer,
                                     const QString& subject, const QString& fingerprint)
{
    return askOnHome<bool>(
        m_home, m_target, m_cancel.get(),
        [=](HttpPrompt& prompt) {
            return prompt.askCertificate(problem, host, issuer, subject, fingerprint);
        },
        false);
}

std::optional<HttpPrompt::Credentials> HttpPromptRelay::askCredentials(const QString& host,
                                                                       const QString& realm)
{
    // The optional is nested here: Pending's outer one stays empty until an answer arrives, while
    // an inner nullopt is the user's cancel and ends the wait.
    return askOnHome<std::optional<Credentials>>(
        m_home, m_target, m_cancel.get(),
        [=](HttpPrompt& prompt) { return prompt.askCredentials(host, realm); }, std::nullopt);
}
