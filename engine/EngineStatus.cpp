/*
 * Publishes the engine's state through independent atomics, with each setter first asserting that
 * it runs on the engine thread. Q_ASSERT compiles to nothing when QT_NO_DEBUG is set, so in such
 * builds the rule rests on the callers alone.
 */
#include "engine/EngineStatus.h"

#include "engine/EngineLoop.h"

#include <QtGlobal>

void EngineStatus::setCallState(CallState state)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_callState.store(state);
}

void EngineStatus::setRegistered(bool registered)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_registered.store(registered);
}

void EngineStatus::setEchoTest(bool on)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_echoTest.store(on);
}

void EngineStatus::setCallEncrypted(bool encrypted)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_callEncrypted.store(encrypted);
}

void EngineStatus::setCallStartTick(std::uint32_t tick)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    m_callStartTick.store(tick);
}

void EngineStatus::setLevels(unsigned tx, unsigned rx)
{
    Q_ASSERT(EngineLoop::isEngineThread());
    // Relaxed stores give no order between the two levels: a poll may pair a new tx with the
    // previous rx.
    m_txLevel.store(tx, std::memory_order_relaxed);
    m_rxLevel.store(rx, std::memory_order_relaxed);
}
