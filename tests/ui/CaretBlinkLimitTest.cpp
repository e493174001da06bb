#include "ui/desktop/CaretBlinkLimit.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Counts the paint events a widget gets: a blinking caret repaints its line edit.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int take() { return std::exchange(m_paints, 0); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_paints;
        return QObject::eventFilter(watched, event);
    }

private:
    int m_paints = 0;
};

// The desktop's own rate: what the limit takes over and gives back.
class CaretBlinkLimitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QApplication::setCursorFlashTime(1000);
        auto* layout = new QVBoxLayout(&m_window);
        m_edit = new QLineEdit(&m_window);
        layout->addWidget(m_edit);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        QApplication::setActiveWindow(&m_window);
        m_edit->setFocus();
        QTRY_VERIFY(m_edit->hasFocus());
    }

    QWidget m_window;
    QLineEdit* m_edit = nullptr;
};

} // namespace

// The caret blinks at the desktop's rate, stops once nothing was typed or clicked for the limit's
// time (the line edit then gets no more repaints), blinks again at the next key, and the
// desktop's rate is back when the limit ends.
TEST_F(CaretBlinkLimitTest, TheCaretStopsBlinkingWhenNobodyTypesAndBlinksAgainAtTheNextKey)
{
    PaintCounter paints(m_edit);
    {
        const CaretBlinkLimit limit(2s);
        EXPECT_TRUE(limit.isBlinking());
        EXPECT_EQ(QApplication::cursorFlashTime(), 1000);
        paints.take();
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints.take() > 0; }, 5000))
            << "the caret did not blink to begin with";

        QTRY_VERIFY_WITH_TIMEOUT(!limit.isBlinking(), 10000);
        EXPECT_EQ(QApplication::cursorFlashTime(), 0);
        QTest::qWait(100); // the caret is drawn once, shown
        paints.take();
        QTest::qWait(1500);
        EXPECT_EQ(paints.take(), 0) << "the caret still blinks";

        QTest::keyClick(m_edit, Qt::Key_1);
        EXPECT_TRUE(limit.isBlinking());
        EXPECT_EQ(QApplication::cursorFlashTime(), 1000);
        EXPECT_EQ(m_edit->text(), QStringLiteral("1"));
        paints.take();
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints.take() > 0; }, 5000))
            << "the caret did not blink again";
        QTRY_VERIFY_WITH_TIMEOUT(!limit.isBlinking(), 10000);
    }
    EXPECT_EQ(QApplication::cursorFlashTime(), 1000);
}
