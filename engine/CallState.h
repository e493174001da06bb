#pragma once

#include <cstdint>

// Where the engine's one call stands.
enum class CallState : std::int32_t
{
    Idle = 0,      // no call
    Calling = 1,   // an outgoing call was started and is not yet confirmed
    Incoming = 2,  // an incoming call is ringing
    Connected = 3, // the call is confirmed
};
