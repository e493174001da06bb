/*
 * Drives the hyperlink and label controls as real widgets in a window and reads back their
 * geometry, colours, cursor and text. The link tests share a fixture whose opener records each
 * address and returns a code the test can set, so a click ends inside the test and the code
 * decides between a visited link and a message box. Expected link sizes come from the link's own
 * font metrics, so they hold for whatever font the desktop uses. The label tests build their own
 * window and check that new text changes neither the look nor the plain-text format.
 */
#include "support/ModalAnswers.h"
#include "ui/controls/CHyperLink.h"
#include "ui/controls/CLabel.h"
#include "ui/controls/Images.h"

#include <QAccessible>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// A shown parent window with one link in it, whose opener answers `result` and counts calls.
class LinkFixture : public ::testing::Test
{
protected:
    // The link is a child of m_window, which deletes it. The opener captures the fixture and reads
    // m_result at the time of the click, so a test can change the answer after the link is made.
    CHyperLink* makeLink(const QString& text)
    {
        auto* link = new CHyperLink(text, &m_window);
        link->setUrlOpener([this](const QString& url) {
            m_opened << url;
            return m_result;
        });
        return link;
    }
    void showWindow()
    {
        m_window.resize(400, 200);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    QWidget m_window;
    // Results above 32 mean opened, as with ShellExecute, so by default a click succeeds.
    int m_result = 42;
    QStringList m_opened;
};

} // namespace

// No setUrl() call here: the constructor's text alone has to supply both the address and the
// tooltip.
TEST_F(LinkFixture, TextWithoutAddressBecomesTheAddress)
{
    CHyperLink* link = makeLink(QStringLiteral("https://wiki.kavren.example/kavrentelefon"));
    EXPECT_EQ(link->url(), QStringLiteral("https://wiki.kavren.example/kavrentelefon"));
    EXPECT_EQ(link->toolTip(), link->url());
    EXPECT_TRUE(link->isUnderlined());
    EXPECT_TRUE(link->font().underline());
    EXPECT_FALSE(link->isVisited());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 238));
}

// An address set later must not be copied into an empty text. The refit still runs, so the width
// drops from 200 to 0 while the top left corner stays at (10, 20).
TEST_F(LinkFixture, AddressSetLaterKeepsAnEmptyTextAndFitsToIt)
{
    CHyperLink* link = makeLink(QString());
    link->setGeometry(10, 20, 200, 30);
    link->setUrl(QStringLiteral("https://www.kavren.example/registrace"));
    EXPECT_TRUE(link->text().isEmpty());
    EXPECT_EQ(link->toolTip(), QStringLiteral("https://www.kavren.example/registrace"));
    EXPECT_EQ(link->geometry().topLeft(), QPoint(10, 20));
    EXPECT_EQ(link->width(), 0);
}

TEST_F(LinkFixture, FitsToItsTextKeepingTheAlignedEdge)
{
    struct Case
    {
        Qt::Alignment alignment;
        const char* name;
    };
    for (const Case& c :
         {Case{Qt::AlignLeft | Qt::AlignTop, "left"}, Case{Qt::AlignHCenter | Qt::AlignTop, "centre"},
          Case{Qt::AlignRight | Qt::AlignTop, "right"}, Case{Qt::AlignLeft | Qt::AlignVCenter, "middle"}}) {
        SCOPED_TRACE(c.name);
        CHyperLink* link = makeLink(QStringLiteral("Manual"));
        link->setAlignment(c.alignment);
        const QRect before(20, 10, 300, 41);
        link->setGeometry(before);
        // Setting the address triggers the refit, so the alignment and the starting box have to be
        // in place before it.
        link->setUrl(QStringLiteral("https://wiki.kavren.example/"));
        const QSize text = link->fontMetrics().size(Qt::TextSingleLine, link->text());
        const QRect after = link->geometry();
        // Centring takes the same whole number of pixels off both sides, so an odd difference
        // leaves one pixel over. A text 45 wide in the 300 box gives 255 / 2 = 127 per side and a
        // width of 46; a text 44 wide gives exactly 44.
        const int centredWidth = before.width() - 2 * ((before.width() - text.width()) / 2);
        EXPECT_EQ(after.width(), (c.alignment & Qt::AlignHCenter) ? centredWidth : text.width());
        // QRect::center() works in whole pixels, so the middle may move by one; the left and right
        // edges have to match exactly.
        if (c.alignment & Qt::AlignHCenter)
            EXPECT_NEAR(after.center().x(), before.center().x(), 1);
        else if (c.alignment & Qt::AlignRight)
            EXPECT_EQ(after.right(), before.right());
        else
            EXPECT_EQ(after.left(), before.left());
        // Top-aligned links also shrink to the text's height. For a vertically centred one just
        // the middle is checked.
        if (c.alignment & Qt::AlignVCenter) {
            EXPECT_NEAR(after.center().y(), before.center().y(), 1);
        } else {
            EXPECT_EQ(after.top(), before.top());
            EXPECT_EQ(after.height(), text.height());
        }
        // A new text alone does not refit.
        link->setText(QStringLiteral("A much longer text than before"));
        EXPECT_EQ(link->geometry(), after);
    }
}

// Unlike setGeometry() in the test above, placeIn() sets a lasting limit: later texts may fill the
// box's 120 pixels but not pass them.
TEST_F(LinkFixture, PlacedLinkGrowsNoWiderThanItsBoxAndDrawsALongAddressShortened)
{
    showWindow();
    CHyperLink* link = makeLink(QString());
    const QRect box(10, 10, 120, 20);
    link->placeIn(box);
    const QString longAddress =
        QStringLiteral("https://wiki.kavren.example/a/rather/long/path/to/the/manual");
    // The text goes in before the address because setText() does not refit; the setUrl() that
    // follows measures the new text.
    link->setText(longAddress);
    link->setUrl(longAddress);
    EXPECT_EQ(link->geometry().left(), box.left());
    EXPECT_EQ(link->width(), box.width()) << "capped at the box";
    EXPECT_EQ(link->toolTip(), longAddress);

    // Shortened in the middle: both ends of the address are drawn.
    const QString shown = link->shownText();
    EXPECT_TRUE(shown.startsWith(u"https://")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u"manual")) << shown.toStdString();
    // U+2026 is the ellipsis character that stands for the part left out.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(link->fontMetrics().horizontalAdvance(shown), box.width());

    // A short address still fits to its text.
    link->setText(QStringLiteral("Manual"));
    // The same link is used again, so this also shows that it shrinks from the full box width and
    // drops the shortened form.
    link->setUrl(QStringLiteral("Manual"));
    EXPECT_EQ(link->width(), link->fontMetrics().size(Qt::TextSingleLine, QStringLiteral("Manual")).width());
    EXPECT_EQ(link->shownText(), QStringLiteral("Manual"));
}

// The cases run in order on one link. The two successes come first, so the failure 26 that follows
// has to clear the visited state and colour that 42 left behind. 32 and 33 sit on either side of
// the limit between failure and success.
TEST_F(LinkFixture, ClickOpensTheAddressOrSaysWhyNot)
{
    struct Case
    {
        int result;
        QString message; // empty: opened, no message
    };
    const Case cases[] = {
        {33, {}},
        {42, {}},
        {26, QStringLiteral("Unable to open hyperlink:\n\nA sharing violation occurred. ")},
        {31, QStringLiteral("Unable to open hyperlink:\n\nThere is no application associated\nwith the given "
                            "filename extension.")},
        {2, QStringLiteral("Unable to open hyperlink:\n\nThe specified file was not found.")},
        {0,
         QStringLiteral("Unable to open hyperlink:\n\nThe operating system is out\nof memory or resources.")},
        {1, QStringLiteral("Unable to open hyperlink:\n\nUnknown Error (1) occurred.")},
        {32,
         QStringLiteral("Unable to open hyperlink:\n\nThe specified dynamic-link library was not found.")},
    };
    CHyperLink* link = makeLink(QStringLiteral("https://wiki.kavren.example/"));
    showWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        m_result = c.result;
        m_opened.clear();
        ModalAnswers modals;
        // The answer is queued before the click, since the message box opens while the click is
        // still being handled. A success queues none and must show no box.
        if (!c.message.isEmpty())
            modals.answer(QMessageBox::Ok);
        QTest::mouseClick(link, Qt::LeftButton);
        // The opener is asked exactly once for each click, also when it fails; clearing the list
        // beforehand keeps earlier cases out of the count.
        EXPECT_EQ(m_opened, QStringList{link->url()});
        EXPECT_EQ(link->isVisited(), c.message.isEmpty());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(modals.seen().empty());
            EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(85, 26, 139));
        } else {
            ASSERT_EQ(modals.seen().size(), 1u);
            EXPECT_EQ(modals.seen(0).text, c.message);
            // A failed click shows the link colour again.
            EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 238));
        }
    }
}

TEST_F(LinkFixture, KeyboardOpensTheFocusedLink)
{
    CHyperLink* link = makeLink(QStringLiteral("https://wiki.kavren.example/"));
    showWindow();
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Space);
    // A key click is a press and a release, and the two together must open the address once.
    EXPECT_EQ(m_opened.size(), 1);
    EXPECT_TRUE(link->isVisited());
}

TEST_F(LinkFixture, ShowsTheGivenCursor)
{
    CHyperLink* link = makeLink(QStringLiteral("x"));
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
    const QCursor hand = handCursor(1.0);
    link->setLinkCursor(hand);
    EXPECT_EQ(link->cursor().shape(), Qt::BitmapCursor);
    // The hot spot has to survive setLinkCursor(), or clicks would land beside the point the
    // picture shows.
    EXPECT_EQ(link->cursor().hotSpot(), QPoint(5, 0));
}

namespace {

// WCAG's contrast ratio of two colours (1 to 21; 4.5 is enough for normal text).
double contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each channel is made linear first, then weighted by how bright the eye
    // sees it. Black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// A desktop switched to a dark palette gets the light shades, back to light the usual ones; both
// pairs stay readable on their background.
TEST_F(LinkFixture, StaysReadableOnALightAndADarkPalette)
{
    CHyperLink* link = makeLink(QStringLiteral("https://www.kavren.example/"));
    showWindow();
    QPalette light = m_window.palette();
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    // The two palettes differ in the Window colour alone, so that is what the link has to judge
    // light or dark by.
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(42, 42, 46));
    const struct
    {
        QPalette palette;
        QColor link;
        QColor visited;
    } cases[] = {
        {light, CHyperLink::linkColour, CHyperLink::visitedColour},
        {dark, CHyperLink::darkLinkColour, CHyperLink::darkVisitedColour},
        {light, CHyperLink::linkColour, CHyperLink::visitedColour},
    };
    for (const auto& c : cases) {
        // Only the parent's palette is set; the link has to notice the change by itself. The third
        // case repeats the first to prove that the way back works too.
        m_window.setPalette(c.palette);
        const QColor background = c.palette.color(QPalette::Window);
        EXPECT_EQ(link->currentColour(), c.link);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), c.link);
        EXPECT_GE(contrast(c.link, background), 4.5);
        EXPECT_GE(contrast(c.visited, background), 4.5);
    }
}

TEST(CLabel, KeepsItsBorderAndColoursWhateverItShows)
{
    QWidget window;
    auto* label = new CLabel(&window);
    label->setGeometry(5, 5, 200, 40);
    label->setBorder();
    label->setTextColor(Qt::black);
    label->setBkColor(QColor(236, 236, 255));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QString& text :
         {QStringLiteral("Registrace: OK"), QStringLiteral(" Spojení ukončeno\nsecond line")}) {
        label->setText(text);
        EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(label->textColor(), QColor(Qt::black));
        EXPECT_EQ(label->bkColor(), QColor(236, 236, 255));
        const QImage shot = label->grab().toImage();
        // Four pixels in from the bottom right corner lies inside the border and clear of the
        // text, so the background colour shows there: (196, 36) in an unscaled 200 by 40 picture.
        EXPECT_EQ(shot.pixelColor(shot.width() - 4, shot.height() - 4), QColor(236, 236, 255));
    }
}

// A far end chooses its display name, and the caller is shown in these labels: a name that looks
// like markup is shown as the characters it is (what a screen reader reads is what was given),
// never rendered as formatting, links or pictures.
TEST(CLabel, ShowsMarkupInACallersNameAsText)
{
    QWidget window;
    auto* label = new CLabel(&window);
    label->setGeometry(5, 5, 400, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QString& text : {QStringLiteral("\"<b>Banka</b>\" <sip:420910000002>"),
                                QStringLiteral("<img src=\"file:///etc/hostname\"> <sip:5000>"),
                                QStringLiteral("&lt;sip:5000&gt; <a href=\"https://example.org\">x</a>"),
                                QStringLiteral("<font size=7>112</font>")}) {
        // The test sets no text format. QLabel's default guesses from the text and would render
        // such strings as rich text, so the plain format has to come from CLabel.
        label->setText(text);
        // Qt owns the interface.
        QAccessibleInterface* const shown = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text(QAccessible::Name), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}
