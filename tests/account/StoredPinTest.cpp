#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/VoipLangText.h"
#include "support/FailureOf.h"
#include "support/LogFixture.h"
#include "support/TestWorld.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr ExecutableIdentity installed{0x5A17C3E1U, 0x01DA4B2CU};
constexpr ExecutableIdentity copied{0x7FF02A90U, 0x01DA4B2DU};

const QString notValidPin = QStringLiteral("Invalid PIN, you need to enter 10 or 13 characters");
const QString badPin = QStringLiteral("Wrong PIN");
const QString storeError =
    QStringLiteral("The PIN could not be stored in the system keyring (Secret Service)");

// A private keyring, the operator simulator on a free port and the English texts: the program as
// the settings dialog uses it, started again (a fresh VoipConfig) whenever a test asks.
class StoredPinTest : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ASSERT_TRUE(world.isReady()) << world.problems().toStdString();
        ASSERT_TRUE(folder.isValid());
        serviceUrl = sim.baseUrl();
        texts.init(makeLanguageList().at(2)); // English
        config = started(installed);
    }

    // The program as it starts on a computer whose executable has this identity (and, where
    // given, with a keyring of the test's).
    std::unique_ptr<VoipConfig> started(std::optional<ExecutableIdentity> identity,
                                        std::shared_ptr<const SecretStore> secrets = {}) const
    {
        auto program = std::make_unique<VoipConfig>();
        program->setServiceBaseUrl(serviceUrl);
        program->setSystemDescription(QStringLiteral("Debian GNU/Linux 12 6.1 Build 0"));
        program->setLanguageTexts(&texts);
        StoredPinPlatform platform;
        platform.identity = [identity] { return identity; };
        if (secrets)
            platform.secrets = std::move(secrets);
        platform.autostart = AutostartEntry(folder.filePath(QStringLiteral("autostart/kavren.desktop")),
                                            folder.filePath(QStringLiteral("Kavren phone/kavren")));
        program->setStoredPinPlatform(platform);
        return program;
    }

    // The stored item as any other keyring client sees it.
    std::optional<QByteArray> keyringItem(const char* value) const
    {
        return keyring.secretTool({QStringLiteral("lookup"), QStringLiteral("program"),
                                   QStringLiteral("kavren"), QStringLiteral("value"),
                                   QString::fromLatin1(value)});
    }

    TestWorld world{TestWorld::Plan().keyring().simulator(QStringLiteral(KAVREN_OPERATOR_SIM),
                                                          QStringLiteral(KAVREN_STORED_PIN_SIM_DATA))};
    SecretServiceSession& keyring = world.bus();
    OperatorSimProcess& sim = world.simulator();
    QTemporaryDir folder;
    QString serviceUrl;
    VoipLangText texts;
    std::unique_ptr<VoipConfig> config;
};

TEST_F(StoredPinTest, PinsComeBackWholeWithTheirLanguageAfterARestart)
{
    struct Case
    {
        const char* pin;
        int languageIndex; // the account's language, chosen by the service over "default"
    };
    for (const Case c : {Case{"1234567890", 2}, Case{"1234567890123", 1}, Case{"0012345678", 3}}) {
        const QString pin = QString::fromLatin1(c.pin);
        SCOPED_TRACE(c.pin);
        config = started(installed);
        config->storePin(pin);

        const auto restarted = started(installed);
        EXPECT_EQ(restarted->readStoredPin(), pin);
        EXPECT_EQ(restarted->storedPin(), pin);
        EXPECT_EQ(restarted->readStoredLanguageIndex(), c.languageIndex);
        // The keyring holds the executable-bound form, never the PIN itself.
        const auto item = keyringItem("Tag");
        ASSERT_TRUE(item.has_value());
        EXPECT_FALSE(item->isEmpty());
        EXPECT_FALSE(item->contains(c.pin));
    }
    EXPECT_FALSE(logBytes().contains("0012345678"));
}

TEST_F(StoredPinTest, RefusedPinsLeaveTheStoreAsItWas)
{
    config->storePin(QStringLiteral("1234567890"));
    const auto before = keyringItem("Tag");
    ASSERT_TRUE(before.has_value());

    struct Case
    {
        const char* pin;
        QString message;
        bool asksTheService;
    };
    // The simulator counts the requests as they arrive, before it answers them.
    int expectedRequests = 1;
    const auto requestsSoFar = [&] { return sim.requestCount(QStringLiteral("auth")); };
    for (const Case& c : {Case{"", notValidPin, false}, Case{"123456789", notValidPin, false},
                          Case{"12345678901", notValidPin, false}, Case{"12345678901234", notValidPin, false},
                          Case{"9999999999", badPin, true}, Case{"9999999999999", badPin, true}}) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(failureOf([&] { config->storePin(QString::fromLatin1(c.pin)); }), c.message);
        expectedRequests += c.asksTheService ? 1 : 0;
        EXPECT_EQ(requestsSoFar(), expectedRequests);
        EXPECT_EQ(keyringItem("Tag"), before);
        EXPECT_EQ(started(installed)->readStoredPin(), QStringLiteral("1234567890"));
        EXPECT_EQ(started(installed)->readStoredLanguageIndex(), 2);
    }

    // A service that cannot be reached: its own message passes through, nothing changes.
    const ClosedPort closed;
    config->setServiceBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.port()));
    const QString failure = failureOf([&] { config->storePin(QStringLiteral("1234567890123")); });
    EXPECT_NE(failure, QStringLiteral("<no exception>"));
    EXPECT_NE(failure, badPin);
    EXPECT_EQ(keyringItem("Tag"), before);
}

// The settings dialog stores a PIN while the customer is logged in with another one: whatever the
// check of the new PIN says, the running session goes on with its own account.
TEST_F(StoredPinTest, StoringAPinLeavesTheSessionItsOwnAccount)
{
    const QString sessionPin = QStringLiteral("1234567890");
    ASSERT_TRUE(config->authorize(sessionPin, config->languages().first()));
    const QString sessionAuth = config->pinAuth();
    const SipAccount sessionAccount = config->sipAccount();

    struct Case
    {
        const char* pin;
        QString message;    // empty: stored
        int storedLanguage; // the language in force (the session's English), -1: nothing stored
    };
    for (const Case& c : {Case{"9999999999", badPin, -1}, Case{"1234567890123", QString(), 2}}) {
        SCOPED_TRACE(c.pin);
        const QString failure = failureOf([&] { config->storePin(QString::fromLatin1(c.pin)); });
        EXPECT_EQ(failure, c.message.isEmpty() ? QStringLiteral("<no exception>") : c.message);
        EXPECT_EQ(config->pin(), sessionPin);
        EXPECT_EQ(config->pinAuth(), sessionAuth);
        EXPECT_EQ(config->sipAccount().userName, sessionAccount.userName);
        EXPECT_EQ(config->sipAccount().password, sessionAccount.password);
        EXPECT_EQ(config->accountLanguageIndex(), 2);
        // The next call is verified and the credit read for the session's own account.
        EXPECT_EQ(failureOf([&] { config->verifyCall(QStringLiteral("5000")); }),
                  QStringLiteral("<no exception>"));
        EXPECT_EQ(config->getCreditValue(), 10.0);
        if (c.storedLanguage >= 0) {
            EXPECT_EQ(started(installed)->readStoredPin(), QString::fromLatin1(c.pin));
            EXPECT_EQ(started(installed)->readStoredLanguageIndex(), c.storedLanguage);
        }
    }
    // The simulator logs each request once it has answered it.
    EXPECT_TRUE(pollUntil([&] { return sim.output().count("action=call account=420910000011 ") == 2; },
                          std::chrono::seconds(5)))
        << sim.output().toStdString();
}

// A keyring that takes the PIN but then refuses its language (it was locked or stopped between the
// two writes).
class LanguageRefusingStore : public SecretStore
{
public:
    void write(const QString& name, const QString& label, const QString& text) const override
    {
        if (name == QStringLiteral("Type"))
            throw Exception(QStringLiteral("[SecretStore::write] Type: the collection is locked"));
        SecretStore::write(name, label, text);
    }
};

TEST_F(StoredPinTest, PinAndLanguageAreStoredTogetherOrNotAtAll)
{
    const auto refusing = [&] { return started(installed, std::make_shared<LanguageRefusingStore>()); };

    // Nothing stored before: nothing stored after.
    QString failure = failureOf([&] { refusing()->storePin(QStringLiteral("1234567890123")); });
    EXPECT_TRUE(failure.startsWith(storeError)) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("locked"))) << failure.toStdString();
    EXPECT_FALSE(keyringItem("Tag").has_value());
    EXPECT_FALSE(keyringItem("Type").has_value());
    EXPECT_EQ(StoredPinFlag().load(), std::optional(false));

    // A stored pair: the old pair stays, never the new PIN with the old language.
    config->storePin(QStringLiteral("1234567890"));
    failure = failureOf([&] { refusing()->storePin(QStringLiteral("1234567890123")); });
    EXPECT_TRUE(failure.startsWith(storeError)) << failure.toStdString();
    EXPECT_EQ(StoredPinFlag().load(), std::optional(true));
    const auto restarted = started(installed);
    EXPECT_EQ(restarted->readStoredPin(), QStringLiteral("1234567890"));
    EXPECT_EQ(restarted->readStoredLanguageIndex(), 2);
}

TEST_F(StoredPinTest, AnotherExecutableReadsAWrongPinAndNoIdentityReadsNone)
{
    config->storePin(QStringLiteral("0012345678"));

    const auto copy = started(copied);
    const QString read = copy->readStoredPin();
    EXPECT_FALSE(read.isEmpty());
    EXPECT_NE(read, QStringLiteral("0012345678"));
    // The login with it fails, as it must for a copied or replaced executable.
    EXPECT_FALSE(copy->authorize(read, copy->languages().first()));

    const auto unknown = started(std::nullopt);
    EXPECT_TRUE(unknown->readStoredPin().isEmpty());
    // Storing a PIN that could never be read back is refused, and the old one stays.
    EXPECT_TRUE(failureOf([&] { unknown->storePin(QStringLiteral("1234567890")); }).startsWith(storeError));
    EXPECT_EQ(started(installed)->readStoredPin(), QStringLiteral("0012345678"));
}

TEST_F(StoredPinTest, DeletingForgetsPinAndLanguageAndTwiceIsHarmless)
{
    config->storePin(QStringLiteral("1234567890"));
    EXPECT_EQ(config->readStoredPin(), QStringLiteral("1234567890"));
    config->deleteStoredPin();
    EXPECT_TRUE(config->storedPin().isEmpty());
    config->deleteStoredPin();
    EXPECT_TRUE(config->readStoredPin().isEmpty());
    EXPECT_EQ(config->readStoredLanguageIndex(), 0);
    EXPECT_FALSE(keyringItem("Tag").has_value());
    EXPECT_FALSE(keyringItem("Type").has_value());
}

TEST_F(StoredPinTest, LanguageIndexIsZeroWhenAbsentOrOutsideTheList)
{
    config->storePin(QStringLiteral("1234567890"));
    ASSERT_EQ(config->readStoredLanguageIndex(), 2);
    ASSERT_TRUE(
        keyring.secretTool({QStringLiteral("clear"), QStringLiteral("program"), QStringLiteral("kavren"),
                            QStringLiteral("value"), QStringLiteral("Type")}));
    EXPECT_EQ(config->readStoredLanguageIndex(), 0);
    EXPECT_EQ(config->readStoredPin(), QStringLiteral("1234567890"));

    const SecretStore store;
    struct Case
    {
        const char* text;
        int index;
    };
    for (const Case c : {Case{"4", 4}, Case{" 3", 3}, Case{"1x", 1}, Case{"5", 0}, Case{"-1", 0},
                         Case{"abc", 0}, Case{"99999999999999999999", 0}}) {
        SCOPED_TRACE(c.text);
        store.write(QStringLiteral("Type"), QStringLiteral("test"), QString::fromLatin1(c.text));
        EXPECT_EQ(config->readStoredLanguageIndex(), c.index);
    }
}

TEST_F(StoredPinTest, WithoutAKeyringStoringFailsClearlyAndReadingFindsNothing)
{
    const SecretServiceSession noKeyring(SecretServiceSession::Keyring::Absent);
    ASSERT_TRUE(noKeyring.isReady());
    const QString failure = failureOf([&] { config->storePin(QStringLiteral("1234567890")); });
    EXPECT_TRUE(failure.startsWith(storeError)) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("org.freedesktop.secrets"))) << failure.toStdString();
    EXPECT_EQ(StoredPinFlag().load(), std::optional(false)) << "nothing stored, nothing to look for";
    EXPECT_TRUE(config->readStoredPin().isEmpty());
    EXPECT_EQ(config->readStoredLanguageIndex(), 0);
    config->deleteStoredPin();
}

// The keyring, counting how often the program asks it.
class CountingStore : public SecretStore
{
public:
    Lookup lookup(const QString& name) const override
    {
        ++uses;
        return SecretStore::lookup(name);
    }
    void write(const QString& name, const QString& label, const QString& text) const override
    {
        ++uses;
        SecretStore::write(name, label, text);
    }
    bool remove(const QString& name) const override
    {
        ++uses;
        return SecretStore::remove(name);
    }

    mutable int uses = 0;
};

// libsecret starts GLib's threads for the keyring: a start without a stored PIN does without it,
// once the program's settings note that none is stored.
TEST_F(StoredPinTest, TheKeyringIsAskedAtStartOnlyWhileAPinIsStored)
{
    const auto keyring = std::make_shared<CountingStore>();
    // What the login dialog reads at start; the keyring's uses meanwhile.
    const auto start = [&](const QString& expectedPin, int expectedLanguage) {
        keyring->uses = 0;
        const auto program = started(installed, keyring);
        EXPECT_EQ(program->readStoredPin(), expectedPin);
        EXPECT_EQ(program->readStoredLanguageIndex(), expectedLanguage);
        return keyring->uses;
    };
    const StoredPinFlag note;
    ASSERT_FALSE(note.load().has_value());
    EXPECT_GT(start({}, 0), 0) << "settings without the note: the keyring is asked once";
    EXPECT_EQ(note.load(), std::optional(false));
    EXPECT_EQ(start({}, 0), 0);

    started(installed, keyring)->storePin(QStringLiteral("1234567890"));
    EXPECT_EQ(note.load(), std::optional(true));
    EXPECT_GT(start(QStringLiteral("1234567890"), 2), 0);

    started(installed, keyring)->deleteStoredPin();
    EXPECT_EQ(note.load(), std::optional(false));
    EXPECT_EQ(start({}, 0), 0);
}

// A PIN stored by a version that kept no note is found, and noted; a keyring that cannot be
// reached at that start is asked again at the next one.
TEST_F(StoredPinTest, APinStoredWithoutTheNoteIsFoundAndNoted)
{
    config->storePin(QStringLiteral("1234567890"));
    const StoredPinFlag note;
    const auto forgetNote = [&] {
        QSettings settings(note.path(), QSettings::IniFormat);
        settings.remove(QStringLiteral("keyring"));
    };
    forgetNote();
    ASSERT_FALSE(note.load().has_value());
    {
        const SecretServiceSession noKeyring(SecretServiceSession::Keyring::Absent);
        ASSERT_TRUE(noKeyring.isReady());
        EXPECT_TRUE(started(installed)->readStoredPin().isEmpty());
        EXPECT_FALSE(note.load().has_value());
    }
    EXPECT_EQ(started(installed)->readStoredPin(), QStringLiteral("1234567890"));
    EXPECT_EQ(note.load(), std::optional(true));

    // A note that is no yes or no counts as none.
    QSettings(note.path(), QSettings::IniFormat).setValue(QStringLiteral("keyring/storedPin"), 7);
    EXPECT_FALSE(note.load().has_value());
    EXPECT_EQ(started(installed)->readStoredPin(), QStringLiteral("1234567890"));
}

TEST_F(StoredPinTest, AutostartFollowsTheSetting)
{
    EXPECT_FALSE(config->isAutostartEnabled());
    config->setAutostart(true);
    EXPECT_TRUE(config->isAutostartEnabled());
    EXPECT_TRUE(started(installed)->isAutostartEnabled());
    config->setAutostart(false);
    EXPECT_FALSE(config->isAutostartEnabled());
}

} // namespace
