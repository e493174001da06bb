#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSize>

// The program's pictures. The brand artwork is drawn from vector sources at the pixel density of
// the screen it goes to, so it stays crisp on HiDPI; the symbols come from the desktop's icon
// theme where it has them, with our own drawings otherwise.
enum class Image
{
    Banner,         // the light banner across the top of the login and incoming-call windows
    DarkBanner,     // its dark twin, for the flashing incoming-call window
    Logo,           // the program's logo
    ErrorSymbol,    // the error dialog's symbol
    QuestionSymbol, // the question dialog's symbol
    WarningSymbol,  // the certificate warning's symbol
    Microphone,     // beside the capture device list
    Speaker,        // beside the playback device list
    CallSymbol,     // call and answer: a green handset
    HangupSymbol,   // hang up and reject: a red handset put down
    ClearSymbol,    // clear the number box
    LockSymbol,     // beside the call's line during an encrypted call
    TrayOffline,    // the tray's logo while not registered
    TrayCall,       // the tray's logo during a call (registered: the logo itself)
};

// The picture at `size` logical pixels for a screen of the given pixel density.
QPixmap imagePixmap(Image image, QSize size, qreal devicePixelRatio);

// The picture as an icon that is drawn afresh for every size and pixel density it is asked for
// (and dimmed when disabled), so buttons and the tray stay sharp at 1x, 1.5x and 2x. Always the
// program's own drawing, never the desktop theme's.
QIcon imageIcon(Image image);

// The pointing hand shown over links; its hot spot is the tip of the finger.
QCursor handCursor(qreal devicePixelRatio);
