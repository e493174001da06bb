#pragma once

#include "app/LanguageEntry.h"

#include <QByteArrayView>
#include <QString>
#include <map>

// The texts of one language: every user-visible text by its key ("IDS_" plus a name). The tables
// are built into the program (resources ":/lang/<resourceId>"), one key=value line each.
class VoipLangText
{
public:
    // Key to text, ordered by plain code-unit comparison, case-sensitive.
    using Texts = std::map<QString, QString>;

    // A table line is read into a buffer of this size; a longer line is cut there and its
    // remainder read as the next line.
    static constexpr qsizetype lineBufferBytes = 8192;

    // Replaces all texts by those of the entry's table. Throws Exception when the table cannot
    // be read; the old texts then stay.
    void init(const LanguageEntry& entry);

    // The text stored under the key (ANSI bytes), or the empty text. The reference stays valid
    // until the next init().
    const QString& getText(QByteArrayView key) const;

    // The texts of a table's bytes: values are UTF-8 when `utf8`, else the ANSI code page;
    // keys are always ANSI. Malformed lines are skipped.
    static Texts parseTable(QByteArrayView bytes, bool utf8);

    // Where the table with this id is built into the program.
    static QString tablePath(int resourceId);

private:
    Texts m_texts;
    const QString m_emptyText;
};
