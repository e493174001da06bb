/*
 * Looks up a picture and a text key for the kind of button, then gives the button the icon,
 * tooltip and accessible name, with no visible text.
 */
#include "ui/controls/CallButtons.h"

#include "app/VoipLangText.h"
#include "ui/controls/Images.h"

#include <QPushButton>

namespace {

struct Look
{
    Image image;
    const char* nameKey;
};

Look lookOf(CallButton kind)
{
    switch (kind) {
    case CallButton::Call:
        return {Image::CallSymbol, "IDS_CALL_BUTTON"};
    case CallButton::Hangup:
        return {Image::HangupSymbol, "IDS_HANGUP_BUTTON"};
    case CallButton::Clear:
        return {Image::ClearSymbol, "IDS_CLEAR_BUTTON"};
    case CallButton::Answer:
        return {Image::CallSymbol, "IDS_ANSWER_BUTTON"};
    case CallButton::Reject:
        return {Image::HangupSymbol, "IDS_REJECT_BUTTON"};
    }
    // Only a value outside the enumeration gets here. The switch has no default, so a compiler can
    // warn when a new kind is not handled.
    return {Image::CallSymbol, "IDS_CALL_BUTTON"};
}

} // namespace

void setCallButtonLook(QPushButton& button, CallButton kind, const VoipLangText& texts)
{
    const Look look = lookOf(kind);
    const QString& name = texts.getText(look.nameKey);
    button.setText(QString());
    button.setIcon(imageIcon(look.image));
    // The symbol fills most of the button's height, whatever the font and scale.
    const int side = qMax(16, button.height() - 6);
    // The size follows the button's height at this moment, so set the height first: 30 gives a
    // symbol of 24, and anything below 22 gives 16.
    button.setIconSize(QSize(side, side));
    button.setToolTip(name);
    button.setAccessibleName(name);
}
