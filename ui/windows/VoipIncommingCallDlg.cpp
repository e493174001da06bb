/*
 * Announces a call in a parentless window that flashes by counting timer ticks. The count is the
 * only blink state: its parity decides the label colours, the banner and the painted background.
 * The buttons stop the timer and pass the decision to the engine, but do not close the window.
 * Attempts to close it are ignored, so its owner has to take it away.
 */
#include "ui/windows/VoipIncommingCallDlg.h"

#include "BuildSettings.h"
#include "app/FormatText.h"
#include "app/VoipLangText.h"
#include "engine/VoipEngine.h"
#include "ui/controls/CLabel.h"
#include "ui/controls/CallButtons.h"
#include "ui/controls/DialogUnits.h"
#include "ui/controls/Images.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPushButton>

namespace {

const QColor lightBackground(220, 220, 220);
const QColor lightLabel(236, 236, 255);

} // namespace

// The customised window hints leave a title bar without a close button. m_text has to be set
// before buildControls(), which copies it into the label; the count starts at 0, so the window
// opens in its light state.
VoipIncommingCallDlg::VoipIncommingCallDlg(VoipEngine* engine, const QString& text, const VoipLangText& texts)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
    , m_engine(engine)
    , m_text(text)
{
    setObjectName(QStringLiteral("incomingCallDialog"));
    buildControls(texts);

    m_blinkTimer.setInterval(blinkPeriodMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, &VoipIncommingCallDlg::onBlinkTimer);
    m_blinkTimer.start();
}

void VoipIncommingCallDlg::buildControls(const VoipLangText& texts)
{
    setWindowTitle(
        formatText(texts.getText("IDS_VOIPDLG_CAPTION"), QString::fromLatin1(BuildSettings::programVersion)));
    const DialogUnits du(font());
    setFixedSize(du.size(252, 156));

    const QSize bannerSize = du.size(252, 55);
    // Both banners are made once, so a tick only swaps finished pixmaps.
    m_lightBanner = imagePixmap(Image::Banner, bannerSize, devicePixelRatioF());
    m_darkBanner = imagePixmap(Image::DarkBanner, bannerSize, devicePixelRatioF());
    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setGeometry(du.rect(0, 0, 252, 55));
    m_banner->setScaledContents(true);

    m_label = new CLabel(this);
    m_label->setObjectName(QStringLiteral("callerLabel"));
    m_label->setGeometry(du.rect(6, 66, 240, 36));
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setBorder();
    m_label->setText(m_text);

    m_answerButton = new QPushButton(this);
    m_answerButton->setObjectName(QStringLiteral("answerButton"));
    m_answerButton->setGeometry(du.rect(66, 120, 56, 24));
    setCallButtonLook(*m_answerButton, CallButton::Answer, texts);
    connect(m_answerButton, &QPushButton::clicked, this, &VoipIncommingCallDlg::onAnswer);

    m_rejectButton = new QPushButton(this);
    m_rejectButton->setObjectName(QStringLiteral("rejectButton"));
    m_rejectButton->setGeometry(du.rect(138, 120, 58, 24));
    setCallButtonLook(*m_rejectButton, CallButton::Reject, texts);
    connect(m_rejectButton, &QPushButton::clicked, this, &VoipIncommingCallDlg::onReject);

    // Gives the label its first colours and the banner its first picture; otherwise they would
    // wait for the first tick.
    applyColours();
}

QColor VoipIncommingCallDlg::backgroundColour() const
{
    return isDark() ? QColor(Qt::black) : lightBackground;
}

// Odd counts are the dark state: the first tick turns the window dark.
void VoipIncommingCallDlg::applyColours()
{
    if (isDark()) {
        m_label->setBkColor(Qt::black);
        m_label->setTextColor(Qt::white);
        m_banner->setPixmap(m_darkBanner);
    } else {
        m_label->setBkColor(lightLabel);
        m_label->setTextColor(Qt::black);
        m_banner->setPixmap(m_lightBanner);
    }
}

void VoipIncommingCallDlg::onBlinkTimer()
{
    // Count 0 is light, 1 dark, 2 light again. The label and banner are changed directly, but the
    // background is drawn in paintEvent(), so update() has to request a repaint.
    ++m_blinkCount;
    applyColours();
    update();
}

void VoipIncommingCallDlg::closeEvent(QCloseEvent* event)
{
    // An ignored close event keeps the window open, and this holds for close() called from code as
    // well. Removing the window takes hiding or deleting it.
    event->ignore();
}

void VoipIncommingCallDlg::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The fill comes before the base class paints; the child widgets draw themselves on top of it.
    painter.fillRect(rect(), backgroundColour());
    QDialog::paintEvent(event);
}

// The window stays until the main window removes it once the call is confirmed.
void VoipIncommingCallDlg::onAnswer()
{
    // The window freezes in the colours it has at that moment, light or dark. Without an engine,
    // stopping the blinking is all that happens.
    m_blinkTimer.stop();
    if (m_engine)
        m_engine->answerCall();
}

// The window stays until the main window removes it once the call has ended.
void VoipIncommingCallDlg::onReject()
{
    m_blinkTimer.stop();
    if (m_engine)
        m_engine->hangupCall();
    // Sent after the engine call, so a receiver finds the hang-up already requested. It is also
    // sent when there is no engine.
    emit rejectPressed();
}
