/*
 * Makes a label act as a link: a left click and the keyboard both end in open(), which hands the
 * address to a replaceable opener. The opener's result sets the visited flag, and applyLook()
 * turns that flag and the palette's background into the text colour. fitToText() starts from the
 * current geometry and alignment, so a dialog sets these before it calls setUrl().
 */
#include "ui/controls/CHyperLink.h"

#include "ui/windows/ShowMessage.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <utility>

CHyperLink::CHyperLink(const QString& text, QWidget* parent)
    : QLabel(text, parent)
    , m_url(text)
    , m_opener(defaultUrlOpener())
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The link is reached by Tab only; a mouse click opens it without moving the focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(m_url);
    applyLook();
    fitToText();
}

void CHyperLink::placeIn(const QRect& box)
{
    // The maximum goes first, because setGeometry() is held to the maximum in force: one left from
    // a narrower box would cut this one. Nothing is refitted here; that waits for the next
    // setUrl().
    setMaximumWidth(box.width());
    setGeometry(box);
}

void CHyperLink::setUrl(const QString& url)
{
    m_url = url;
    fitToText();
    setToolTip(m_url);
}

void CHyperLink::setUnderline()
{
    m_underline = true;
    applyLook();
}

void CHyperLink::setLinkCursor(const QCursor& cursor)
{
    setCursor(cursor);
}

void CHyperLink::setUrlOpener(UrlOpener opener)
{
    m_opener = std::move(opener);
}

QColor CHyperLink::currentColour() const
{
    // Judged by the palette on each call, not stored, so applyLook() finds the right pair after a
    // theme change.
    const bool darkBackground = palette().color(backgroundRole()).lightnessF() < 0.5;
    if (darkBackground)
        return m_visited ? darkVisitedColour : darkLinkColour;
    return m_visited ? visitedColour : linkColour;
}

void CHyperLink::open()
{
    // Results above 32 mean success. With an empty opener 31 stands in, so the user reads that no
    // application is associated. A failure also takes the visited mark off a link that had opened
    // before.
    const int result = m_opener ? m_opener(m_url) : 31;
    m_visited = result > 32;
    applyLook();
    if (!m_visited) {
        QApplication::beep();
        showMessage(u"Unable to open hyperlink:\n\n%s", openErrorText(result));
    }
}

QString CHyperLink::openErrorText(int result)
{
    switch (result) {
    case 0:
        return QStringLiteral("The operating system is out\nof memory or resources.");
    case 2:
        return QStringLiteral("The specified file was not found.");
    case 3:
        return QStringLiteral("The specified path was not found.");
    case 5:
        return QStringLiteral("The operating system denied\naccess to the specified file.");
    case 8:
        return QStringLiteral("There was not enough memory to complete the operation.");
    case 11:
        return QStringLiteral("The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).");
    case 26:
        return QStringLiteral("A sharing violation occurred. ");
    case 27:
        return QStringLiteral("The filename association is\nincomplete or invalid.");
    case 28:
        return QStringLiteral("The DDE transaction could not\nbe completed because the request timed out.");
    case 29:
        return QStringLiteral("The DDE transaction failed.");
    case 30:
        return QStringLiteral("The DDE transaction could not\nbe completed because other DDE transactions\n"
                              "were being processed.");
    case 31:
        return QStringLiteral("There is no application associated\nwith the given filename extension.");
    case 32:
        return QStringLiteral("The specified dynamic-link library was not found.");
    default:
        // Other codes are shown by number, for instance 7 as "Unknown Error (7) occurred.";
        // success gives an empty text.
        return result > 32 ? QString() : formatText(u"Unknown Error (%d) occurred.", result);
    }
}

void CHyperLink::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held clears the flag and so cancels the click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs press and release of the left button on the link; dragging off before the
    // release calls it off.
    const bool clicked =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (clicked)
        open();
}

void CHyperLink::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        open();
        break;
    default:
        QLabel::keyPressEvent(event);
    }
}

QString CHyperLink::shownText() const
{
    // The fit measures in whole pixels; a text it fitted is drawn whole.
    const int width = contentsRect().width();
    if (fontMetrics().horizontalAdvance(text()) <= width)
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, width);
}

void CHyperLink::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    // QLabel can only draw its full text, so the shortened form is painted by hand below, with the
    // same alignment, palette and enabled state.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

void CHyperLink::fitToText()
{
    if (!m_fitToText)
        return;
    QRect area = geometry();
    const QSize textSize = fontMetrics().size(Qt::TextSingleLine, text());
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignVCenter) {
        // Half the spare space goes from each side, so the centre stays: a width of 300 and a text
        // of 100 give 100 per side. A longer text makes the value negative and the area grows.
        const int shrink = (area.height() - textSize.height()) / 2;
        area.adjust(0, shrink, 0, -shrink);
    } else {
        area.setHeight(textSize.height());
    }
    if (align & Qt::AlignHCenter) {
        const int shrink = (area.width() - textSize.width()) / 2;
        area.adjust(shrink, 0, -shrink, 0);
    } else if (align & Qt::AlignRight) {
        // QRect's right() is left + width - 1, hence the + 1: left 10 and width 100 end at 109,
        // and a text of 40 moves left to 70.
        area.setLeft(area.right() + 1 - textSize.width());
    } else {
        area.setWidth(textSize.width());
    }
    setGeometry(area);
}

// A new desktop palette (a switch to a dark theme) may call for the other pair of colours.
void CHyperLink::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyLook();
}

void CHyperLink::applyLook()
{
    QPalette colours = palette();
    // setPalette() raises a palette change, which calls applyLook() again through changeEvent().
    // The second pass finds the colour already set and stops; without this test the two would call
    // each other endlessly.
    if (colours.color(QPalette::WindowText) != currentColour()) {
        colours.setColor(QPalette::WindowText, currentColour());
        setPalette(colours);
    }
    QFont look = font();
    look.setUnderline(m_underline);
    setFont(look);
}
