#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QTimer>

class CLabel;
class QLabel;
class QPushButton;
class VoipEngine;
class VoipLangText;

// Announces an incoming call in a window of its own, above every other window and without a
// close box, flashing once a second until the customer answers or rejects. Both buttons act on
// the engine only; the main window learns the outcome from the engine and then removes this
// window.
class VoipIncommingCallDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int blinkPeriodMs = 1000;

    VoipIncommingCallDlg(VoipEngine* engine, const QString& text, const VoipLangText& texts);

    int blinkCount() const { return m_blinkCount; }
    bool isBlinking() const { return m_blinkTimer.isActive(); }
    bool isDark() const { return m_blinkCount % 2 == 1; }
    // The background colour of the current state.
    QColor backgroundColour() const;

    // The two buttons' work, also for the desktop notification's actions.
    void onAnswer();
    void onReject();

    // Escape and the window manager's close leave a ringing call announced: only answer, reject
    // or the end of the call remove this window.
    void reject() override {}

signals:
    // The customer turned the call away here (the engine has been told already).
    void rejectPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls(const VoipLangText& texts);
    void onBlinkTimer();
    void applyColours();

    VoipEngine* m_engine;
    QString m_text;
    QTimer m_blinkTimer;
    int m_blinkCount = 0;
    QPixmap m_lightBanner;
    QPixmap m_darkBanner;

    CLabel* m_label = nullptr;
    QPushButton* m_answerButton = nullptr;
    QPushButton* m_rejectButton = nullptr;
    QLabel* m_banner = nullptr;
};
