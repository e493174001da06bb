#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

// Stops the text caret blinking once nobody has typed or clicked for a while, as desktops do
// (GNOME's default is 10 s): a caret blinking in a window left open and active would wake the
// program twice a second for as long as it stays so. The caret then stays shown; the next key,
// click or activation of a window lets it blink again at the desktop's own rate.
class CaretBlinkLimit final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultBlinkFor{10000};

    // Watches the whole application's input from its creation on.
    explicit CaretBlinkLimit(std::chrono::milliseconds blinkFor = defaultBlinkFor, QObject* parent = nullptr);
    // Leaves the application the desktop's flash time.
    ~CaretBlinkLimit() override;
    CaretBlinkLimit(const CaretBlinkLimit&) = delete;
    CaretBlinkLimit& operator=(const CaretBlinkLimit&) = delete;

    bool isBlinking() const { return m_blinking; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setBlinking(bool blinking);

    const int m_flashTime; // the desktop's, in ms (0: it never blinks)
    QTimer m_timer;
    bool m_blinking = true;
};
