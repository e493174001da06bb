#pragma once

#include "app/LanguageEntry.h"
#include "app/VoipLangText.h"

#include <QDir>
#include <QTest>
#include <QWidget>

// The texts of one of the program's languages, by its position in the language list.
inline VoipLangText languageTexts(int position)
{
    VoipLangText texts;
    texts.init(makeLanguageList().at(position));
    return texts;
}

inline constexpr int czech = 0;
inline constexpr int english = 2;

// Saves a picture of the widget when KAVREN_SCREENSHOT_DIR names a folder, for looking at layouts.
inline void saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("KAVREN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Types the text into the widget key by key; characters beyond ASCII arrive as key events that
// carry only their text, as an input method would send them.
inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}
