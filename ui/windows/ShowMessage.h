#pragma once

#include "app/FormatText.h"

#include <QString>
#include <QStringView>

class QWidget;

// The plain message box: the formatted text with the exclamation icon and an OK button, captioned
// with the program's name. Returns when the user presses OK.
void showMessageText(const QString& text, QWidget* parent = nullptr);

template <typename... Args> void showMessage(QStringView format, const Args&... args)
{
    showMessageText(formatText(format, args...));
}
