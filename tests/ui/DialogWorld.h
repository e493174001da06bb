#pragma once

#include "account/VoipConfig.h"
#include "app/VoipLangText.h"
#include "support/LogFixture.h"
#include "support/OperatorSimProcess.h"
#include "support/SecretServiceSession.h"

#include <QTemporaryDir>
#include <memory>

// What the dialogs of a logged-out program see, for one test: a private keyring, the operator
// simulator's account service, the Czech texts, and a VoipConfig whose stored PIN and autostart
// entry live in this test's folders. restart() makes a fresh VoipConfig, as a new start does.
class DialogWorld : public LogFixture
{
protected:
    static constexpr ExecutableIdentity identity{0x5A17C3E1U, 0x01DA4B2CU};

    void SetUp() override
    {
        LogFixture::SetUp();
        ASSERT_TRUE(keyring.isReady());
        ASSERT_TRUE(sim.isListening()) << sim.output().toStdString();
        texts.init(makeLanguageList().first());
        restart(sim.baseUrl());
    }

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

    SecretServiceSession keyring;
    QTemporaryDir folder;
    OperatorSimProcess sim{QStringLiteral(KAVREN_OPERATOR_SIM), QStringLiteral(KAVREN_UI_SIM_DATA),
                           folder.path()};
    VoipLangText texts;
    std::unique_ptr<VoipConfig> config;
};

inline const QString knownPin = QStringLiteral("1234567890");
inline const QString unknownPin = QStringLiteral("9999999999");
