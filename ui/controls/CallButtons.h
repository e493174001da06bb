#pragma once

class QPushButton;
class VoipLangText;

enum class CallButton
{
    Call,   // call or answer (main window)
    Hangup, // hang up or reject (main window)
    Clear,  // clear the number box
    Answer, // the incoming-call window's answer
    Reject, // the incoming-call window's reject
};

// A call button shows only the program's own symbol; its accessible name and tooltip come from
// the language texts, so the button is named in the customer's language to screen readers too.
void setCallButtonLook(QPushButton& button, CallButton kind, const VoipLangText& texts);
