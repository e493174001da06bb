#pragma once

#include <QList>
#include <QString>

// One language the user can pick: its code, the name shown in the login dialog, the id of its
// built-in table and whether that table's values are UTF-8 (1) or the ANSI code page.
struct LanguageEntry
{
    QString code;
    QString name;
    int resourceId = 0;
    int utf8 = 0;

    friend bool operator==(const LanguageEntry&, const LanguageEntry&) = default;
};

// The languages of the login dialog, in its order; a position in this list is what a stored PIN
// remembers. "default" and "cz" load the same Czech table.
inline QList<LanguageEntry> makeLanguageList()
{
    return {
        {QStringLiteral("default"), QStringLiteral("Výchozí"), 160, 1},
        {QStringLiteral("cz"), QStringLiteral("Česky"), 160, 1},
        {QStringLiteral("en"), QStringLiteral("English"), 164, 0},
        {QStringLiteral("ru"), QStringLiteral("Русский"), 169, 1},
        {QStringLiteral("ve"), QStringLiteral("Việt"), 172, 1},
    };
}
