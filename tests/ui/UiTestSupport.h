#pragma once

#include "app/LanguageEntry.h"
#include "app/VoipLangText.h"
#include "ui/controls/CHyperLink.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <algorithm>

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

// The controls under `window` whose text is cut off: a check box, button or line of text wider
// than its box, or a box that passes the window's right edge. Links that shorten their address
// on purpose are not looked at.
inline QStringList clippedTexts(const QWidget& window)
{
    QStringList clipped;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        int needed = 0;
        if (!control->isVisibleTo(&window) || qobject_cast<const CHyperLink*>(control))
            continue;
        if (const auto* box = qobject_cast<const QCheckBox*>(control))
            needed = box->sizeHint().width();
        else if (const auto* button = qobject_cast<const QPushButton*>(control))
            needed = button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&'));
        else if (const auto* label = qobject_cast<const QLabel*>(control);
                 label && !label->wordWrap() && !label->text().isEmpty()) // not a picture
            for (const QString& line : label->text().split(u'\n'))
                needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
        else
            continue;
        if (needed > control->width() || control->geometry().right() >= window.width())
            clipped << QStringLiteral("%1 (%2 of %3 px)")
                           .arg(control->objectName())
                           .arg(needed)
                           .arg(control->width());
    }
    return clipped;
}
