#pragma once

#include <QString>
#include <optional>

// Whether a PIN is stored in the keyring, noted in the program's settings file: a start without
// a stored PIN then does without the keyring, and without the threads libsecret starts for it.
// Settings without the note (written before it existed, or not writable) mean "look in the
// keyring".
class StoredPinFlag
{
public:
    // An empty path: the program's settings file.
    explicit StoredPinFlag(QString path = {});

    const QString& path() const { return m_path; }
    // The note; nullopt when the settings hold none.
    std::optional<bool> load() const;
    // False (and a log line) when the file cannot be written.
    bool store(bool stored) const;

private:
    QString m_path;
};
