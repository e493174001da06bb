#pragma once

#include "engine/VoipEngine.h"
#include "support/RecordingListener.h"
#include "support/TestWorld.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// A sound server and one Kamailio with the two accounts of the engine benchmarks ("kav" calls,
// "callee" answers), started; null, with the problems printed, when it did not start.
std::unique_ptr<TestWorld> startEngineWorld();

// A SIP account on the benchmark's registrar.
struct BenchAccount
{
    QString user;
    QString password;
};

// The program's engine set-up without what a benchmark does not measure: the link probe, the
// system's network and sleep watches, remembered sound devices. The binding check runs at the
// program's period unless one is given (0: no checks).
VoipEngine::Options benchEngineOptions(std::optional<std::chrono::milliseconds> bindingCheckPeriod = {});

// An engine with `options`, registered as `account` at `domain`; null when the registration is
// not answered with 200 within 15 s.
std::unique_ptr<VoipEngine> registeredEngine(RecordingListener& events, const QString& domain,
                                             const BenchAccount& account,
                                             const VoipEngine::Options& options = benchEngineOptions());

// A listener that answers every call of its engine at once (on the engine thread, where
// answerCall runs at once). The engine is set before any call can reach it.
struct AnsweringListener : RecordingListener
{
    std::unique_ptr<VoipEngine> engine;

    void onIncomingCall(const QString& remoteInfo) override;
};
