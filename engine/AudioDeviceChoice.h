#pragma once

#include <QByteArray>
#include <QString>

// The sound devices the customer chose in the settings, remembered across runs in the program's
// settings file ($XDG_CONFIG_HOME/kavren/kavren.conf). A device is kept by the sound server's
// stable name where the server gave one, and by its description.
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

    // An empty path: the program's settings file.
    explicit AudioDeviceChoice(QString path = {});

    static QString defaultPath();
    const QString& path() const { return m_path; }

    // Nothing remembered (or an unreadable file) gives an empty choice; never throws.
    Choice load() const;
    // False (and a log line) when the file cannot be written.
    bool store(const Choice& choice) const;

private:
    QString m_path;
};
