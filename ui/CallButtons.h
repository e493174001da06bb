#pragma once

class QPushButton;

enum class CallButton
{
    Call,   // call or answer
    Hangup, // hang up or reject
    Clear,  // clear the number box
};

// The picture of a call button: the desktop theme's symbol, or the button's short text where the
// theme has none (so that the button never stands blank).
void setCallButtonLook(QPushButton& button, CallButton kind);
