#pragma once

#include <QString>

// One language the user can pick: its code, the name shown in the login dialog, the id of its
// built-in table and whether that table's values are UTF-8 (1) or the ANSI code page.
struct LanguageEntry
{
    QString code;
    QString name;
    int resourceId = 0;
    int utf8 = 0;
};
