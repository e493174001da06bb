/*
 * Sets the application's cursor flash time to 0 when a one-shot timer runs out, and back to the
 * saved rate when an application-wide event filter sees input. The QApplication must exist before
 * this object and outlive it.
 */
#include "ui/desktop/CaretBlinkLimit.h"

#include <QApplication>
#include <QEvent>

CaretBlinkLimit::CaretBlinkLimit(std::chrono::milliseconds blinkFor, QObject* parent)
    : QObject(parent)
    , m_flashTime(QApplication::cursorFlashTime())
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(blinkFor);
    connect(&m_timer, &QTimer::timeout, this, [this] { setBlinking(false); });
    qApp->installEventFilter(this);
    m_timer.start();
}

CaretBlinkLimit::~CaretBlinkLimit()
{
    qApp->removeEventFilter(this);
    setBlinking(true);
}

bool CaretBlinkLimit::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::WindowActivate:
        setBlinking(true);
        // Starting a running timer restarts it, so the wait counts from the latest input.
        m_timer.start();
        break;
    default:
        break;
    }
    // Events are only watched here; the base class returns false, so they go on to their receiver.
    return QObject::eventFilter(watched, event);
}

void CaretBlinkLimit::setBlinking(bool blinking)
{
    if (blinking == m_blinking)
        return;
    m_blinking = blinking;
    // The line edits follow the application's flash time as it changes.
    QApplication::setCursorFlashTime(blinking ? m_flashTime : 0);
}
