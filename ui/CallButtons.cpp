/*
 * Picks a theme icon name and a fallback wording by kind, then uses the icon with the wording as
 * tooltip, or the wording alone.
 */
#include "ui/CallButtons.h"

#include <QIcon>
#include <QPushButton>

void setCallButtonLook(QPushButton& button, CallButton kind)
{
    const char* themeName = "call-start";
    const char* text = "Call";
    switch (kind) {
    case CallButton::Call:
        break;
    case CallButton::Hangup:
        themeName = "call-stop";
        text = "Hangup";
        break;
    case CallButton::Clear:
        themeName = "edit-clear";
        text = "&Clear";
        break;
    }
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    if (icon.isNull()) {
        button.setText(QString::fromLatin1(text));
        return;
    }
    button.setIcon(icon);
    button.setText(QString());
    // A tooltip would show the ampersand as it is, so "&Clear" becomes "Clear".
    button.setToolTip(QString::fromLatin1(text).remove(u'&'));
}
