#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <pulse/volume.h>

// The microphones whose software boost is on, each with its level from before the boost,
// remembered across runs in the program's settings file: the sound server keeps a device's
// volume, so a boosted microphone is still boosted at the next start, and turning the boost off
// there restores its level.
class MicBoostRecords
{
public:
    struct Record
    {
        pa_cvolume plain{};   // the level before the boost
        pa_cvolume boosted{}; // what the boost set; invalid once the level moved since
    };

    // An empty path: the program's settings file.
    explicit MicBoostRecords(QString path = {});

    std::optional<Record> find(const QByteArray& source) const;
    // The record kept for this run; `remember` writes it to the file too.
    void set(const QByteArray& source, const Record& record, bool remember = true);
    void erase(const QByteArray& source);

private:
    void store() const;

    QString m_path;
    std::map<QByteArray, Record> m_records;
};
