// The main window's controls, placed in dialog units.

#include "ui/controls/CLabel.h"
#include "ui/controls/CPeakMeterCtrl.h"
#include "ui/controls/CallButtons.h"
#include "ui/controls/DialogUnits.h"
#include "ui/controls/ImageLabel.h"
#include "ui/controls/Images.h"
#include "ui/windows/CRudeZudizDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

namespace {

// One key of the dial pad: its button label, the character it sends and its top-left corner in
// dialog units. The corners step by 24 across and 18 down, the size buildControls gives each
// button, so neighbouring keys touch: 6 + 24 = 30 and 96 + 18 = 114.
struct DialKey
{
    // The ampersand makes the next character a mnemonic: "&5" shows 5, and Alt+5 clicks the key.
    const char* text;
    char key;
    int x;
    int y;
};

// In the order of the dial pad's ids: 1 to 9 in reading order, then *, 0, #.
constexpr std::array<DialKey, 12> dialKeys{{
    {"&1", '1', 6, 96},
    {"&2", '2', 30, 96},
    {"&3", '3', 54, 96},
    {"&4", '4', 6, 114},
    {"&5", '5', 30, 114},
    {"&6", '6', 54, 114},
    {"&7", '7', 6, 132},
    {"&8", '8', 30, 132},
    {"&9", '9', 54, 132},
    {"&*", '*', 6, 150},
    {"&0", '0', 30, 150},
    {"&#", '#', 54, 150},
}};

// Creates a named child widget at a fixed geometry. The parent owns and deletes it, so callers
// must not keep the pointer beyond the parent's life. A child made after its parent is shown stays
// hidden until show() is called, which createLevelMeters does for that reason.
template <typename Widget> Widget* place(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* placeText(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                  Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* label = place<QLabel>(parent, name, geometry);
    label->setText(text);
    // Callers pass just the horizontal alignment; vertical centring is added here because
    // setAlignment replaces both.
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// No object name is set here; buildControls names the lock symbol itself because it keeps that
// picture in a member.
ImageLabel* placePicture(QWidget* parent, const QRect& geometry, Image image)
{
    auto* picture = new ImageLabel(image, parent);
    picture->setGeometry(geometry);
    return picture;
}

} // namespace

void CRudeZudizDlg::buildControls()
{
    // The units come from the window's font as it is at this moment, so the font has to be set
    // before the controls are built.
    const DialogUnits du(font());
    setFixedSize(du.size(160, 295));

    // In tab order.
    m_creditLabel = placeText(this, "creditLabel", du.rect(89, 2, 66, 8), {}, Qt::AlignRight);

    m_numberBox = place<QComboBox>(this, "numberBox", du.rect(6, 54, 150, 12));
    // Has to come before setCompleter: a combo box has no line edit until it is editable, and
    // without one the completer setting is ignored.
    m_numberBox->setEditable(true);
    // Without this, pressing Enter in the box would add the typed text to its list.
    m_numberBox->setInsertPolicy(QComboBox::NoInsert);
    // A number is called exactly as typed: no completion from the recent numbers or contacts.
    m_numberBox->setCompleter(nullptr);
    m_numberBox->setMaxVisibleItems(20);

    m_statusLabel = place<CLabel>(this, "statusLabel", du.rect(6, 24, 150, 29));
    // Unwrapped and top-aligned, the first line stays level with the lock symbol, which covers the
    // label's top right corner: both end at 156 (6 + 150 and 149 + 7). The symbol is created after
    // the label and is therefore stacked above it.
    m_statusLabel->setWordWrap(false);
    m_statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Beside the call's first line, which names the codec: shown during an encrypted call.
    m_lockSymbol = placePicture(this, du.rect(149, 24, 7, 8), Image::LockSymbol);
    m_lockSymbol->setObjectName(QStringLiteral("encryptedCallSymbol"));
    m_lockSymbol->hide();

    // m_dialPad is filled in table order, so index 10 is the 0 key; setDialPadFont relies on that.
    for (size_t i = 0; i < dialKeys.size(); ++i) {
        const DialKey& key = dialKeys[i];
        auto* button = place<QPushButton>(this, "", du.rect(key.x, key.y, 24, 18));
        button->setObjectName(QStringLiteral("dialKey") + QChar::fromLatin1(key.key));
        button->setText(QString::fromLatin1(key.text));
        // A click leaves the keyboard focus where it was, for example in the number box.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        // Captured by value below, because the lambda runs long after this pass of the loop has
        // ended.
        const QChar character = QChar::fromLatin1(key.key);
        connect(button, &QPushButton::clicked, this, [this, character] { onDialKey(character); });
        m_dialPad[i] = button;
    }

    m_settingsButton = place<QPushButton>(this, "settingsButton", du.rect(84, 153, 72, 15));
    m_settingsButton->setAutoDefault(false);
    placePicture(this, du.rect(6, 174, 18, 18), Image::Microphone);
    m_micSlider = place<QSlider>(this, "micSlider", du.rect(26, 174, 123, 15));
    placePicture(this, du.rect(6, 229, 18, 13), Image::Speaker);
    m_speakerSlider = place<QSlider>(this, "speakerSlider", du.rect(26, 228, 123, 15));
    // A new QSlider is vertical and runs from 0 to 99. The range has to match the conversions in
    // the sound code, where slider position 100 stands for the mixer's 65535.
    for (QSlider* slider : {m_micSlider, m_speakerSlider}) {
        slider->setOrientation(Qt::Horizontal);
        slider->setRange(0, 100);
        slider->setTickPosition(QSlider::NoTicks);
    }

    m_linkQualityLabel =
        placeText(this, "linkQualityLabel", du.rect(6, 258, 153, 8), QStringLiteral("Kvalita linky:"));
    m_ownNumberLabel = placeText(this, "ownNumberLabel", du.rect(7, 272, 153, 8), {});
    m_registrationLabel = placeText(this, "registrationLabel", du.rect(6, 284, 153, 8), {});

    m_callButton = place<QPushButton>(this, "callButton", du.rect(6, 72, 48, 18));
    setCallButtonLook(*m_callButton, CallButton::Call, m_texts);
    // Enter presses this button. Auto-default is switched off on buttons such as Clear and
    // Settings so that they don't take over Enter when they get the focus.
    m_callButton->setDefault(true);
    m_hangupButton = place<QPushButton>(this, "hangupButton", du.rect(60, 72, 48, 18));
    setCallButtonLook(*m_hangupButton, CallButton::Hangup, m_texts);
    m_clearButton = place<QPushButton>(this, "clearButton", du.rect(114, 72, 42, 18));
    setCallButtonLook(*m_clearButton, CallButton::Clear, m_texts);
    m_clearButton->setAutoDefault(false);

    placePicture(this, du.rect(0, 0, 80, 23), Image::Logo);
    m_callTimerLabel = placeText(this, "callTimerLabel", du.rect(90, 12, 66, 8), {}, Qt::AlignRight);

    // The boost's label is the longest beside a box; the desktop fonts are wider than the dialog
    // units were drawn for, so the box reaches the window's right margin.
    m_boostCheck = place<QCheckBox>(this, "boostCheck", du.rect(30, 204, 126, 10));
    m_echoCheck = place<QCheckBox>(this, "echoCheck", du.rect(30, 216, 117, 10));
    // Only the geometry of this label and the next matters: createLevelMeters deletes both and
    // puts a meter in each place.
    m_micMeterPlace = placeText(this, "micMeterPlace", du.rect(30, 192, 118, 10), QStringLiteral("Static"));
    m_speakerMeterPlace =
        placeText(this, "speakerMeterPlace", du.rect(30, 244, 118, 10), QStringLiteral("Static"));

    m_speedDialButton = place<QPushButton>(this, "speedDialButton", du.rect(84, 96, 72, 15));
    m_smsButton = place<QPushButton>(this, "smsButton", du.rect(84, 115, 72, 15));
    m_callReportButton = place<QPushButton>(this, "callReportButton", du.rect(84, 134, 72, 15));
    for (QPushButton* button : {m_speedDialButton, m_smsButton, m_callReportButton})
        button->setAutoDefault(false);
}

// The dial pad in a bold face of the window's font.
void CRudeZudizDlg::setDialPadFont()
{
    // The 0 key serves as the sample for the family and style, so buildControls must have run
    // first.
    m_dialPadFont = m_dialPad[10]->font();
    m_dialPadFont.setWeight(QFont::Bold);
    // A pixel size replaces the point size taken over from the sample, so the digits no longer
    // grow with the window's font.
    m_dialPadFont.setPixelSize(14);
    for (QPushButton* button : m_dialPad)
        button->setFont(m_dialPadFont);
}

// The meters take the places of their two placeholders.
void CRudeZudizDlg::createLevelMeters()
{
    // Takes the member pointer by reference so that it can be cleared once the label is gone. The
    // geometry is read before the delete. A second run would dereference null, so the meters are
    // created once, after buildControls.
    const auto replace = [this](QLabel*& placeholder, const char* name) {
        const QRect geometry = placeholder->geometry();
        delete placeholder;
        placeholder = nullptr;
        auto* meter = place<CPeakMeterCtrl>(this, name, geometry);
        // One band, to match onLevelTimer, which hands each meter a single value at index 0.
        meter->setMeterBands(1, 16);
        meter->setShowGrid(true);
        meter->setPeakMarker(false);
        meter->startTimer(int(m_options.timers.level.count()));
        meter->show();
        return meter;
    };
    m_micMeter = replace(m_micMeterPlace, "micMeter");
    m_speakerMeter = replace(m_speakerMeterPlace, "speakerMeter");
}
