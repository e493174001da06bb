/*
 * Keeps one slot per request purpose and a list of the threads that run the requests. begin()
 * fills a slot with a fresh id, launch() gives the job its own thread, and the queued reply asks
 * finish(), which lets it through only while the slot still holds that id. Cancelling empties the
 * slot at once, but the thread stays listed until joinEnded() finds it ended.
 */
#include "account/AccountWorker.h"

#include <QElapsedTimer>
#include <chrono>
#include <pthread.h>

AccountWorker::AccountWorker()
{
    m_home.setObjectName(QStringLiteral("accountWorker"));
}

AccountWorker::~AccountWorker()
{
    // The joins must come before the members go away, because a job uses m_home up to its end.
    cancelAll();
    for (Runner& runner : m_runners)
        runner.thread.join();
}

void AccountWorker::launch(std::function<void()> job)
{
    joinEnded();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), ended] {
        pthread_setname_np(pthread_self(), "kavren-account");
        job();
        ended->store(true, std::memory_order_release);
    });
    m_runners.push_back(Runner{std::move(thread), std::move(ended)});
}

void AccountWorker::joinEnded()
{
    std::erase_if(m_runners, [](Runner& runner) {
        if (!runner.ended->load(std::memory_order_acquire))
            return false;
        runner.thread.join();
        return true;
    });
}

void AccountWorker::assertHomeThread() const
{
    Q_ASSERT(QThread::currentThread() == m_home.thread());
}

quint64 AccountWorker::begin(AccountPurpose purpose, std::shared_ptr<CancelFlag> cancel)
{
    // The counter is raised first, so ids start at 1 and 0 can mark a free slot.
    m_slots[static_cast<std::size_t>(purpose)] = Slot{++m_lastId, std::move(cancel)};
    return m_lastId;
}

bool AccountWorker::finish(AccountPurpose purpose, quint64 id)
{
    assertHomeThread();
    Slot& slot = m_slots[static_cast<std::size_t>(purpose)];
    // A late reply with id 7 finds 0 after a cancel, or 8 once a newer request runs, and leaves
    // the slot alone.
    if (slot.id != id)
        return false;
    slot = Slot{};
    return true;
}

void AccountWorker::cancel(AccountPurpose purpose)
{
    assertHomeThread();
    Slot& slot = m_slots[static_cast<std::size_t>(purpose)];
    if (slot.cancel)
        slot.cancel->cancel();
    slot = Slot{};
}

void AccountWorker::cancelAll()
{
    for (std::size_t i = 0; i < purposeCount; ++i)
        cancel(static_cast<AccountPurpose>(i));
}

bool AccountWorker::isBusy(AccountPurpose purpose) const
{
    assertHomeThread();
    return m_slots[static_cast<std::size_t>(purpose)].id != 0;
}

bool AccountWorker::waitForThreads(int timeoutMs)
{
    assertHomeThread();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        joinEnded();
        if (m_runners.empty())
            return true;
        // A negative timeout waits without limit; 0 still looks at the list once.
        if (timeoutMs >= 0 && clock.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
