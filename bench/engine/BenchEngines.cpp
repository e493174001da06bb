/*
 * Builds the pieces an engine benchmark starts from: the servers, the engine options and an engine
 * that is already registered. Start-up problems with the servers are printed and come back as
 * null, as does a registration that gets no 200, so callers test the pointer before going on. The
 * listener passed in has to outlive the engine, which keeps reporting to it.
 */
#include "BenchEngines.h"

#include "support/KamailioServer.h"

#include <cstdio>

using namespace std::chrono_literals;

std::unique_ptr<TestWorld> startEngineWorld()
{
    auto world = std::make_unique<TestWorld>(
        TestWorld::Plan().sound().sip({{QStringLiteral("kav"), QStringLiteral("kav-pw")},
                                       {QStringLiteral("callee"), QStringLiteral("callee-pw")}}));
    if (world->isReady())
        return world;
    std::fprintf(stderr, "the world did not start:\n%s", qPrintable(world->problems()));
    return nullptr;
}

VoipEngine::Options benchEngineOptions(std::optional<std::chrono::milliseconds> bindingCheckPeriod)
{
    VoipEngine::Options options;
    options.startProbe = false;
    options.watchSystem = false;
    options.rememberDevices = false;
    // Without a value the engine keeps its own period; zero counts as a value and is passed on.
    if (bindingCheckPeriod)
        options.bindingCheckPeriod = *bindingCheckPeriod;
    return options;
}

std::unique_ptr<VoipEngine> registeredEngine(RecordingListener& events, const QString& domain,
                                             const BenchAccount& account, const VoipEngine::Options& options)
{
    auto engine = std::make_unique<VoipEngine>(&events, VoipEngine::TextLookup{}, options);
    engine->init(domain);
    // Taken before the request goes out, so that a "registration 200" already in a reused listener
    // cannot end the wait.
    const std::size_t from = events.count();
    engine->registerSIPAccount(domain, QString::fromLatin1(KamailioServer::realm), account.user,
                               account.password);
    if (!events.waitFor(QStringLiteral("registration 200"), 15s, from))
        return nullptr;
    return engine;
}

void AnsweringListener::onIncomingCall(const QString& remoteInfo)
{
    // The base handles the event before the answer, so what answering sets off comes after it.
    RecordingListener::onIncomingCall(remoteInfo);
    engine->answerCall();
}
