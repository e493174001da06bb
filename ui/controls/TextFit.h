#pragma once

#include <QRect>
#include <QString>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

// The dialogs keep their boxes in dialog units, drawn for one font. A wider desktop font or a
// longer translation needs more room than a box has; these give a text the free room beside or
// below its box, within the limits the dialog names, so that it is shown whole.

// Sets a check box's text. When the text is wider than `box`, the box grows to the right up to
// rightLimit; when that is still too narrow, the text breaks at spaces onto further lines and
// the box grows downwards. The box's accessible name stays the text on one line.
void setCheckBoxText(QCheckBox& check, const QString& text, const QRect& box, int rightLimit);

// Sets a one-line label's text. When the text is wider than `box`, the box grows to the right up
// to rightLimit and then to the left down to leftLimit.
void setLineText(QLabel& label, const QString& text, const QRect& box, int leftLimit, int rightLimit);

// Sets the texts of a column of buttons of one size. When a text is wider than its button, the
// whole column takes a smaller font in which every text fits, down to three quarters of the
// font's size; the buttons keep their boxes.
void setButtonTexts(const std::vector<std::pair<QPushButton*, QString>>& buttons);
