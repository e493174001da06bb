#pragma once

#include "engine/CallState.h"

#include <atomic>
#include <cstdint>

// What the window polls, published by the engine thread so that a poll never waits for it: the
// call's state, the tick it was confirmed at and whether its media is encrypted, the registered
// flag, the echo test and the two signal levels. Read from any thread; written only by the engine thread
// (asserted).
class EngineStatus
{
public:
    CallState callState() const { return m_callState.load(); }
    bool isRegistered() const { return m_registered.load(); }
    bool isEchoTest() const { return m_echoTest.load(); }
    // The call's media runs encrypted (SRTP).
    bool isCallEncrypted() const { return m_callEncrypted.load(); }
    std::uint32_t callStartTick() const { return m_callStartTick.load(); }
    unsigned txLevel() const { return m_txLevel.load(std::memory_order_relaxed); }
    unsigned rxLevel() const { return m_rxLevel.load(std::memory_order_relaxed); }

    void setCallState(CallState state);
    void setRegistered(bool registered);
    void setEchoTest(bool on);
    void setCallEncrypted(bool encrypted);
    void setCallStartTick(std::uint32_t tick);
    void setLevels(unsigned tx, unsigned rx);

private:
    std::atomic<CallState> m_callState{CallState::Idle};
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_echoTest{false};
    std::atomic<bool> m_callEncrypted{false};
    std::atomic<std::uint32_t> m_callStartTick{0};
    std::atomic<unsigned> m_txLevel{0};
    std::atomic<unsigned> m_rxLevel{0};
};
