/*
 * Builds a small fixed-size dialog with a symbol, a question and two buttons, and turns its result
 * into a bool. The layout is done once in the constructor; ask() keeps the box on the stack and
 * runs it through execModal(), so a test's answerer can reply in place of the user.
 */
#include "ui/windows/QueryMessageBox.h"

#include "app/VoipLangText.h"
#include "ui/controls/DialogUnits.h"
#include "ui/controls/Images.h"
#include "ui/windows/ModalDialog.h"

#include <QLabel>
#include <QPushButton>

QueryMessageBox::QueryMessageBox(QWidget* parent, const QString& question, const VoipLangText& texts)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("queryDialog"));
    setWindowTitle(QStringLiteral("Kavren"));
    const DialogUnits du(font());
    setFixedSize(du.size(202, 73));

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("questionSymbol"));
    symbol->setGeometry(du.rect(6, 12, 23, 23));
    symbol->setPixmap(imagePixmap(Image::QuestionSymbol, symbol->size(), devicePixelRatioF()));

    auto* text = new QLabel(question, this);
    text->setObjectName(QStringLiteral("questionText"));
    // Positions are in dialog units, scaled by the dialog's font: 47 + 148 = 195 leaves 7 of the
    // 202 units as right margin.
    text->setGeometry(du.rect(47, 7, 148, 40));
    // Markup characters in the question are shown as typed.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* yes = new QPushButton(texts.getText("IDS_YES"), this);
    yes->setObjectName(QStringLiteral("yesButton"));
    yes->setGeometry(du.rect(47, 52, 50, 14));
    yes->setDefault(true);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);

    auto* no = new QPushButton(texts.getText("IDS_NO"), this);
    no->setObjectName(QStringLiteral("noButton"));
    no->setGeometry(du.rect(102, 52, 50, 14));
    connect(no, &QPushButton::clicked, this, &QDialog::reject);

    yes->setFocus();
}

bool QueryMessageBox::ask(QWidget* parent, const QString& question, const VoipLangText& texts)
{
    QueryMessageBox box(parent, question, texts);
    // Only Accepted counts as yes, so every other result code, an answerer's included, means no.
    return execModal(box) == QDialog::Accepted;
}
