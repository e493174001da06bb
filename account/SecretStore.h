#pragma once

#include <QString>
#include <optional>

// Short texts of the program kept in the desktop's keyring (the Secret Service, through
// libsecret): one item per named value, found by two attributes, "program" (the program's name)
// and "value" (the value's name). Nothing is cached between calls: a keyring that starts or stops
// while the program runs is seen at the next call. Tests derive from it to make one operation fail.
class SecretStore
{
public:
    explicit SecretStore(QString program = QStringLiteral("kavren"));
    virtual ~SecretStore() = default;

    // What a look for a value found: whether a keyring answered, and the value's text when it is
    // stored.
    struct Lookup
    {
        bool answered = false;
        std::optional<QString> text;
    };
    virtual Lookup lookup(const QString& name) const;
    // The value's text; nullopt when it is not stored or no keyring can be reached.
    std::optional<QString> read(const QString& name) const { return lookup(name).text; }
    // Stores (or replaces) the value. Throws Exception "[SecretStore::write] …" with the reason when
    // there is no keyring on the session bus or it refuses the item.
    virtual void write(const QString& name, const QString& label, const QString& text) const;
    // Removes the value; true when it was there. Failures are logged, not raised.
    virtual bool remove(const QString& name) const;

    const QString& program() const { return m_program; }

private:
    QString m_program;
};
