#pragma once

#include "support/TestProcess.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <memory>
#include <optional>

// A private D-Bus session bus for one test, with an unlocked gnome-keyring on it as the Secret
// Service (or, on request, with no keyring at all). Both run from a temporary folder and are
// ended by the destructor; nothing outlives the test. While it lives, DBUS_SESSION_BUS_ADDRESS
// points this process at the private bus; the destructor restores the old value.
class SecretServiceSession
{
public:
    enum class Keyring
    {
        Running,
        Absent
    };

    explicit SecretServiceSession(Keyring keyring = Keyring::Running, StartMode mode = StartMode::Wait);
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    bool isReady() const { return m_ready; }
    // Waits until the keyring (or, without one, the bus) answers; true when it does. The bus
    // itself is up once the constructor returns.
    bool waitUntilReady();
    QString busAddress() const; // "unix:path=…/bus"
    // What the bus and the keyring printed, for a failed start.
    QByteArray output();
    QProcessEnvironment environment() const; // the system's, with the private bus
    // Runs secret-tool with the given arguments on the private bus: a look at the keyring from
    // outside the program. Its standard output, or nullopt when it failed.
    // `input` goes to its standard input (the secret of "store").
    std::optional<QByteArray> secretTool(const QStringList& arguments, const QByteArray& input = {}) const;

private:
    void startKeyring();
    bool nameHasOwner(const QString& name) const;

    QTemporaryDir m_dir;
    std::unique_ptr<TestProcess> m_bus;
    std::unique_ptr<TestProcess> m_keyring;
    QByteArray m_oldAddress;
    bool m_hadAddress = false;
    bool m_addressSet = false;
    bool m_ready = false;
};
