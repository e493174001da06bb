#pragma once

#include <QByteArray>
#include <QString>

// The sound devices the customer chose in the settings, remembered across runs in the program's
// settings file ($XDG_CONFIG_HOME/kavren/kavren.conf). A device is kept by the sound server's
// stable name where the server gave one, and by its description; a side the customer never chose
// is empty and follows the desktop's default. The entry carries its format, so that one written by
// a newer version of the program is neither misread nor overwritten.
class AudioDeviceChoice
{
public:
    struct Device
    {
        QByteArray name;     // the sound server's name; empty when unknown
        QString description; // the device's name in the lists
        bool isEmpty() const { return name.isEmpty() && description.isEmpty(); }
    };
    struct Choice
    {
        Device capture;
        Device playback;
    };

    // The format this version writes; an entry without one is of this format too.
    static constexpr int format = 1;

    // An empty path: the program's settings file.
    explicit AudioDeviceChoice(QString path = {});

    static QString defaultPath();
    const QString& path() const { return m_path; }

    // Nothing remembered, an unreadable file or an entry of a newer format (logged) gives an empty
    // choice; never throws.
    Choice load() const;
    // Replaces the remembered sides that `choice` names; an empty side keeps what is remembered.
    // False (and a log line) when the file cannot be written or holds an entry of a newer format,
    // which is left as it is.
    bool store(const Choice& choice) const;

private:
    QString m_path;
};
