#pragma once

#include "account/CallInfo.h"

#include <QString>
#include <cstdint>

// The small calculations behind the main window's call texts, kept apart from the widgets so
// that they can be checked on their own.
namespace CallDisplay {

// The separator between the recent numbers and the contacts in the number box.
QString separatorLine();

// A typed or chosen number without blanks and "-".
QString cleanNumber(const QString& text);

// The caller as the window shows it: a remote party "Name <sip:user@host>" becomes
// "Name <sip:user>", anything up to the first "@" is kept and closed with ">".
QString callerOf(const QString& remoteInfo);

// The language key of the quality word for a round-trip time.
const char* qualityKey(int roundTripMs);

// The language key of the text that names why an outgoing call was turned away, by the SIP
// status of the final answer: busy, not found, declined, unavailable, or any other failure.
const char* failureKey(int statusCode);

// The language key of the text for a registration that failed before the server could answer
// because the secure connection failed (VoipEngineListener's codes), or null for any other code.
const char* secureConnectionKey(int statusCode);

// The estimated cost of a call of `seconds` whole seconds: the started billing steps times the
// step's share of the price per minute. A step that the service gave as 0 (or less) bills by
// the second, so the estimate still grows with the call instead of dividing by zero.
double estimatedCost(std::uint32_t seconds, const CallInfo& callInfo);

// Whole seconds from `startTick` to `nowTick` on the engine's wrapping millisecond clock.
std::uint32_t elapsedSeconds(std::uint32_t startTick, std::uint32_t nowTick);

// Milliseconds from `nowTick` to just after the call's next whole step of `periodMs` (a second in
// the program). A timer set anew with it at every tick shows each second once, however late or
// early the tick before it came (a fixed one-second timer whose ticks fall near the seconds' edges
// skips or repeats a second).
int msToNextTick(std::uint32_t startTick, std::uint32_t nowTick, std::uint32_t periodMs);

} // namespace CallDisplay
