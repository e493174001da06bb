#include "BenchEngines.h"

#include "support/KamailioServer.h"

using namespace std::chrono_literals;

VoipEngine::Options benchEngineOptions(std::optional<std::chrono::milliseconds> bindingCheckPeriod)
{
    VoipEngine::Options options;
    options.startProbe = false;
    options.watchSystem = false;
    options.rememberDevices = false;
    if (bindingCheckPeriod)
        options.bindingCheckPeriod = *bindingCheckPeriod;
    return options;
}

std::unique_ptr<VoipEngine> registeredEngine(RecordingListener& events, const QString& domain,
                                             const BenchAccount& account, const VoipEngine::Options& options)
{
    auto engine = std::make_unique<VoipEngine>(&events, VoipEngine::TextLookup{}, options);
    engine->init(domain);
    const std::size_t from = events.count();
    engine->registerSIPAccount(domain, QString::fromLatin1(KamailioServer::realm), account.user,
                               account.password);
    if (!events.waitFor(QStringLiteral("registration 200"), 15s, from))
        return nullptr;
    return engine;
}

void AnsweringListener::onIncomingCall(const QString& remoteInfo)
{
    RecordingListener::onIncomingCall(remoteInfo);
    engine->answerCall();
}
