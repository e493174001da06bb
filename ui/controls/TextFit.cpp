/*
 * Measures each text in the widget's font before placing it. Check boxes and labels start from the
 * given box and grow only as far as the text needs and the limits allow, while buttons keep their
 * size and take a smaller font instead. Each function starts afresh from its arguments or the
 * parent's font, not from an earlier result, so it can be called again after a change of language.
 */
#include "ui/controls/TextFit.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <algorithm>

namespace {

// The text broken at spaces into lines no wider than `width` where the words allow it.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // A word wider than the limit gets a line of its own and is not broken, so the result can
        // still be too wide.
        if (!lines.isEmpty() && metrics.horizontalAdvance(lines.back() + u' ' + word) <= width)
            lines.back() += u' ' + word;
        else
            lines << word;
    }
    return lines.join(u'\n');
}

// The room a button's text needs in `font`, its mnemonic marks left out.
int buttonTextWidth(const QPushButton& button, const QString& text, const QFont& font)
{
    const int margin = button.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
    return QFontMetrics(font).horizontalAdvance(QString(text).remove(u'&')) + 2 * margin;
}

} // namespace

void setCheckBoxText(QCheckBox& check, const QString& text, const QRect& box, int rightLimit)
{
    check.setAccessibleName(text);
    check.setText(text);
    // rightLimit is the last pixel allowed, hence the + 1: left 10 and limit 109 give 100 pixels.
    // A limit inside the box does not shrink it.
    const int widest = std::max(box.width(), rightLimit - box.left() + 1);
    const int needed = check.sizeHint().width();
    QRect fitted = box;
    if (needed > box.width()) {
        fitted.setWidth(std::min(needed, widest));
        if (needed > widest) {
            // The indicator and its spacing take what the text does not.
            const int indicator = needed - check.fontMetrics().horizontalAdvance(text);
            check.setText(wrapped(text, check.fontMetrics(), widest - indicator));
            // The size hint is read again because the line breaks have changed both its width and
            // its height.
            fitted.setWidth(std::min(check.sizeHint().width(), widest));
            fitted.setHeight(std::max(box.height(), check.sizeHint().height()));
        }
    }
    check.setGeometry(fitted);
}

void setLineText(QLabel& label, const QString& text, const QRect& box, int leftLimit, int rightLimit)
{
    label.setText(text);
    QRect fitted = box;
    const int needed = label.fontMetrics().horizontalAdvance(text) + 2 * label.margin();
    if (needed > box.width()) {
        // The right edge moves first, then the left takes what is still missing. For a box from 10
        // to 59, a need of 80 and limits 0 and 79, right becomes 79 and left becomes 0.
        fitted.setRight(std::min(std::max(box.right(), rightLimit), box.left() + needed - 1));
        fitted.setLeft(std::max(std::min(box.left(), leftLimit), fitted.right() - needed + 1));
    }
    label.setGeometry(fitted);
}

void setButtonTexts(const std::vector<std::pair<QPushButton*, QString>>& buttons)
{
    if (buttons.empty())
        return;
    // Taken from the parent because a button may still carry the reduced font of an earlier call.
    // The first button must therefore have a parent widget.
    const QFont original = buttons.front().first->parentWidget()->font();
    const auto fitsIn = [&](const QFont& font) {
        return std::all_of(buttons.begin(), buttons.end(), [&](const auto& entry) {
            return buttonTextWidth(*entry.first, entry.second, font) <= entry.first->width();
        });
    };
    QFont font = original;
    // Each step is reckoned from the original size, so 10 points are tried as 9.5, 9 and so on
    // down to 7.5.
    for (int percent = 95; !fitsIn(font) && percent >= 75; percent -= 5)
        font.setPointSizeF(original.pointSizeF() * percent / 100.0);
    for (const auto& [button, text] : buttons) {
        // If even 75 percent is too wide for some text, the whole column goes back to the original
        // size.
        button->setFont(fitsIn(font) ? font : original);
        button->setText(text);
    }
}
