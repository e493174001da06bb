#pragma once

#include "account/VoipConfig.h"
#include "app/VoipLangText.h"
#include "support/LogFixture.h"
#include "support/TestWorld.h"

#include <QTemporaryDir>
#include <memory>

// What the dialogs of a logged-out program see, for one test: a private keyring, the operator
// simulator's account service (and whatever more a suite's plan() adds), the Czech texts, and a
// VoipConfig whose stored PIN and autostart entry live in this test's folders. restart() makes a
// fresh VoipConfig, as a new start does.
class DialogWorld : public LogFixture
{
protected:
    static constexpr ExecutableIdentity identity{0x5A17C3E1U, 0x01DA4B2CU};

    void SetUp() override
    {
        LogFixture::SetUp();
        world = std::make_unique<TestWorld>(plan());
        ASSERT_TRUE(world->isReady()) << world->problems().toStdString();
        texts.init(makeLanguageList().first());
        restart(sim().baseUrl());
    }
    void TearDown() override
    {
        world.reset();
        LogFixture::TearDown();
    }

    virtual TestWorld::Plan plan() const
    {
        return TestWorld::Plan().keyring().simulator(QStringLiteral(KAVREN_OPERATOR_SIM),
                                                     QStringLiteral(KAVREN_UI_SIM_DATA));
    }
    OperatorSimProcess& sim() { return world->simulator(); }

    void restart(const QString& serviceUrl)
    {
        config = std::make_unique<VoipConfig>();
        config->setServiceBaseUrl(serviceUrl);
        config->setLanguageTexts(&texts);
        StoredPinPlatform platform;
        platform.identity = [] { return std::optional<ExecutableIdentity>(identity); };
        platform.autostart = AutostartEntry(folder.filePath(QStringLiteral("autostart/kavren.desktop")),
                                            folder.filePath(QStringLiteral("bin/kavren")));
        config->setStoredPinPlatform(platform);
    }

    std::unique_ptr<TestWorld> world;
    QTemporaryDir folder;
    VoipLangText texts;
    std::unique_ptr<VoipConfig> config;
};

inline const QString knownPin = QStringLiteral("1234567890");
inline const QString unknownPin = QStringLiteral("9999999999");
