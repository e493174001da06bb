#pragma once

#include "app/FormatText.h"

#include <QString>
#include <QStringView>

class QWidget;
class VoipLangText;

// The application's main window: the parent of every error dialog while it exists. Set just
// before the main window runs; it clears itself when that window is destroyed.
void setApplicationMainWindow(QWidget* window);
QWidget* applicationMainWindow();

// Shows a finished text in the error dialog, modally, over the main window when there is one.
void showErrorText(const VoipLangText& texts, const QString& text);

// Formats a text of the program and shows it. A finished message (an exception's) is passed as
// an argument, showError(texts, u"%s", e.message()), so that a "%" in it stays as it is.
template <typename... Args> void showError(const VoipLangText& texts, QStringView format, const Args&... args)
{
    showErrorText(texts, formatText(format, args...));
}
