/*
 * Checks that SecretStore keeps, replaces and removes values through the Secret Service on the
 * session bus, and how it behaves when that service or the bus itself is absent. The tests that
 * need a bus hold a SecretServiceSession throughout and check that it is ready before they touch
 * the store. A failed write is reported by an exception, whereas a failed read gives no value and
 * a failed removal gives false.
 */
#include "account/SecretStore.h"

#include "app/Exception.h"
#include "support/EnvironmentOverride.h"
#include "support/SecretServiceSession.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretStore, KeepsReplacesAndRemovesValues)
{
    const SecretServiceSession session;
    ASSERT_TRUE(session.isReady());
    const SecretStore store;

    EXPECT_FALSE(store.read(QStringLiteral("Tag")).has_value());
    store.write(QStringLiteral("Tag"), QStringLiteral("label"), QStringLiteral("12345;10"));
    // A second value that is never touched again; the last check of the test uses it to show that
    // replacing and removing Tag leave other names alone.
    store.write(QStringLiteral("Type"), QStringLiteral("label"), QStringLiteral("2"));
    EXPECT_EQ(store.read(QStringLiteral("Tag")), QStringLiteral("12345;10"));
    store.write(QStringLiteral("Tag"), QStringLiteral("label"), QStringLiteral("678;13"));
    EXPECT_EQ(store.read(QStringLiteral("Tag")), QStringLiteral("678;13"));

    EXPECT_TRUE(store.remove(QStringLiteral("Tag")));
    // The result tells whether there was anything to remove, so repeating the call gives false and
    // does not throw.
    EXPECT_FALSE(store.remove(QStringLiteral("Tag")));
    EXPECT_FALSE(store.read(QStringLiteral("Tag")).has_value());
    EXPECT_EQ(store.read(QStringLiteral("Type")), QStringLiteral("2"));
}

TEST(SecretStore, ItemsAreNamedByProgramAndValue)
{
    const SecretServiceSession session;
    ASSERT_TRUE(session.isReady());
    // Both stores write under the same value name, so only the program name keeps the items apart.
    // The store objects are temporaries, yet the values stay in the keyring for the lookups below.
    SecretStore(QStringLiteral("kavren"))
        .write(QStringLiteral("Tag"), QStringLiteral("label"), QStringLiteral("Čč 1"));
    SecretStore(QStringLiteral("other"))
        .write(QStringLiteral("Tag"), QStringLiteral("label"), QStringLiteral("2"));

    // What any other Secret Service client sees.
    EXPECT_EQ(session.secretTool({QStringLiteral("lookup"), QStringLiteral("program"),
                                  QStringLiteral("kavren"), QStringLiteral("value"), QStringLiteral("Tag")}),
              QStringLiteral("Čč 1").toUtf8());
    // And an item put there by another client is read back.
    ASSERT_TRUE(
        session.secretTool({QStringLiteral("store"), QStringLiteral("--label=x"), QStringLiteral("program"),
                            QStringLiteral("kavren"), QStringLiteral("value"), QStringLiteral("Type"),
                            QStringLiteral("xdg:schema"), QStringLiteral("org.kavren.Phone")},
                           "4"));
    // A store made without a name finds the item stored under kavren, so that is its default
    // program name.
    EXPECT_EQ(SecretStore().read(QStringLiteral("Type")), QStringLiteral("4"));
    EXPECT_EQ(SecretStore(QStringLiteral("other")).read(QStringLiteral("Tag")), QStringLiteral("2"));
}

TEST(SecretStore, WithoutAKeyringWritingFailsClearlyAndReadingGivesNothing)
{
    const SecretServiceSession session(SecretServiceSession::Keyring::Absent);
    ASSERT_TRUE(session.isReady());
    const SecretStore store;
    // Caught by hand instead of with EXPECT_THROW because the message is examined too: it has to
    // name the failing method and the service that is missing.
    try {
        store.write(QStringLiteral("Tag"), QStringLiteral("label"), QStringLiteral("1"));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("[SecretStore::write] ")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("org.freedesktop.secrets")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(store.read(QStringLiteral("Tag")).has_value());
    EXPECT_FALSE(store.remove(QStringLiteral("Tag")));
}

TEST(SecretStore, WithoutASessionBusWritingFailsClearlyAndReadingGivesNothing)
{
    // No socket exists at this path, so already the connection to the bus fails, one step earlier
    // than in the test above.
    const EnvironmentOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavren-test-bus");
    const SecretStore store;
    EXPECT_THROW(store.write(QStringLiteral("Tag"), QStringLiteral("label"), QStringLiteral("1")), Exception);
    EXPECT_FALSE(store.read(QStringLiteral("Tag")).has_value());
}

} // namespace
