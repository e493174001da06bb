#pragma once

#include "engine/VoipEngine.h"
#include "support/LogFixture.h"
#include "support/RecordingListener.h"
#include "support/TestWorld.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

// One test's world: a log, a private PulseAudio with null devices, Kamailio with its
// subscribers (three unless a fixture names others), and helpers that make registered engines.
class EngineFixture : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        m_world = std::make_unique<TestWorld>(TestWorld::Plan().sound({pulseShape()}).sip(accounts()));
        m_pulse = &m_world->pulse();
        m_sip = &m_world->sip();
        ASSERT_TRUE(m_world->isReady()) << m_world->problems().toStdString();
    }
    void TearDown() override
    {
        if (HasFailure() && qEnvironmentVariableIsSet("KAVREN_DUMP_LOG"))
            std::fprintf(stderr, "%s\n%s\n", logBytes().constData(), m_sip->output().constData());
        m_world.reset();
        LogFixture::TearDown();
    }

    // The sound server's devices.
    virtual PulseAudioServer::Shape pulseShape() const { return PulseAudioServer::Shape::TestDevices; }

    // The subscribers Kamailio serves.
    virtual std::vector<KamailioServer::Account> accounts() const
    {
        return {{QStringLiteral("alice"), QStringLiteral("alice-pw")},
                {QStringLiteral("bob"), QStringLiteral("bob-pw")},
                {QStringLiteral("carol"), QStringLiteral("carol-pw")}};
    }

    static VoipEngine::Options testOptions()
    {
        VoipEngine::Options options;
        options.startProbe = false;
        return options;
    }

    // An engine on tls with mandatory SRTP that trusts the server's CA.
    VoipEngine::Options tlsOptions() const
    {
        VoipEngine::Options options = testOptions();
        options.transport = SipTransport::Tls;
        options.mediaEncryption = MediaEncryption::SrtpMandatory;
        options.caFile = m_sip->caFile();
        return options;
    }

    // The SIP domain an account on the options' transport registers with: the port in it is the
    // server's TLS port for tls.
    QString domainFor(const VoipEngine::Options& options) const
    {
        return options.transport == SipTransport::Tls ? QStringLiteral("127.0.0.1:%1").arg(m_sip->tlsPort())
                                                      : m_sip->domain();
    }

    std::unique_ptr<VoipEngine> makeEngine(RecordingListener& listener,
                                           VoipEngine::Options options = testOptions())
    {
        auto engine = std::make_unique<VoipEngine>(
            &listener, [](const char* key) { return QString::fromLatin1(key); }, options);
        engine->init(m_sip->domain());
        return engine;
    }

    // An initialised engine registered as `user` (password "<user>-pw").
    std::unique_ptr<VoipEngine> registeredEngine(RecordingListener& listener, const QString& user,
                                                 const VoipEngine::Options& options = testOptions())
    {
        auto engine = makeEngine(listener, options);
        engine->registerSIPAccount(domainFor(options), QString::fromLatin1(KamailioServer::realm), user,
                                   user + QStringLiteral("-pw"));
        EXPECT_TRUE(listener.waitFor(QStringLiteral("registration 200")))
            << listener.texts().join(u'|').toStdString();
        EXPECT_TRUE(engine->isRegistered());
        return engine;
    }

    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Waits until `count` calls' media streams run (each end of a call is one): the stack logs
    // every call's move to the state where sound flows.
    bool waitForStreams(int count, std::chrono::milliseconds timeout = 10s)
    {
        return waitUntil(
            [&] {
                flushStackLines();
                return countLines("to LinphoneCallStreamsRunning") >= count;
            },
            timeout);
    }

    std::unique_ptr<TestWorld> m_world;
    PulseAudioServer* m_pulse = nullptr;
    KamailioServer* m_sip = nullptr;
};
