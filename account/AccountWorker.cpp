#include "account/AccountWorker.h"

namespace {

// Every purpose at once, plus room for cancelled requests that are still letting go.
constexpr int requestThreads = 8;

} // namespace

AccountWorker::AccountWorker()
{
    m_pool.setMaxThreadCount(requestThreads);
    m_home.setObjectName(QStringLiteral("accountWorker"));
}

AccountWorker::~AccountWorker()
{
    cancelAll();
    m_pool.waitForDone();
}

void AccountWorker::assertHomeThread() const
{
    Q_ASSERT(QThread::currentThread() == m_home.thread());
}

quint64 AccountWorker::begin(AccountPurpose purpose, std::shared_ptr<CancelFlag> cancel)
{
    m_slots[static_cast<std::size_t>(purpose)] = Slot{++m_lastId, std::move(cancel)};
    return m_lastId;
}

bool AccountWorker::finish(AccountPurpose purpose, quint64 id)
{
    assertHomeThread();
    Slot& slot = m_slots[static_cast<std::size_t>(purpose)];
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
    return m_pool.waitForDone(timeoutMs);
}
