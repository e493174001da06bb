/*
 * Builds a modal question about a server certificate: a warning symbol, a sentence on the problem,
 * the certificate's facts and a Yes and a No button. The constructor copies the facts into labels
 * and keeps none of them, so the caller's Facts need not outlive it. The answer is the dialog's
 * result, Accepted for Yes alone. Everything is arranged so that going on takes a deliberate
 * choice.
 */
#include "ui/windows/CertificatePromptDlg.h"

#include "ui/controls/Images.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Makes the value side of a form row. An empty fact reads "(unknown)", so that the row doesn't
// look blank.
QLabel* factLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text.isEmpty() ? QStringLiteral("(unknown)") : text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Certificate text is shown literally; by default QLabel would render anything that looks like
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Lets the user select and copy a value, such as the fingerprint, to compare it elsewhere.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

CertificatePromptDlg::CertificatePromptDlg(QWidget* parent, const Facts& facts)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("certificatePrompt"));
    setWindowTitle(QStringLiteral("Security Warning"));

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("warningSymbol"));
    symbol->setPixmap(imagePixmap(Image::WarningSymbol, QSize(32, 32), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignTop);

    auto* problem = new QLabel(problemText(facts.problem, facts.host), this);
    problem->setObjectName(QStringLiteral("problemText"));
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Issued by:"), factLabel(facts.issuer, "issuerText", this));
    form->addRow(QStringLiteral("Issued to:"), factLabel(facts.subject, "subjectText", this));
    auto* fingerprint = factLabel(facts.fingerprint, "fingerprintText", this);
    QFont monospace(QStringLiteral("monospace"));
    // If no font family is called "monospace", the hint makes Qt pick another fixed-width one.
    monospace.setStyleHint(QFont::Monospace);
    fingerprint->setFont(monospace);
    // Room for half the fingerprint per line: 16 bytes and their colons.
    fingerprint->setMinimumWidth(QFontMetrics(monospace).horizontalAdvance(QString(48, u'0')));
    form->addRow(QStringLiteral("SHA-256 fingerprint:"), fingerprint);

    auto* question = new QLabel(QStringLiteral("Do you want to continue with this request anyway?"), this);
    question->setObjectName(QStringLiteral("questionText"));
    question->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, this);
    buttons->setObjectName(QStringLiteral("answerButtons"));
    QPushButton* yes = buttons->button(QDialogButtonBox::Yes);
    QPushButton* no = buttons->button(QDialogButtonBox::No);
    yes->setObjectName(QStringLiteral("yesButton"));
    no->setObjectName(QStringLiteral("noButton"));
    // With auto-default off, Enter goes to No even while Yes has the focus; Yes needs a click,
    // Space or its shortcut.
    yes->setAutoDefault(false);
    no->setDefault(true);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(problem);
    text->addLayout(form);
    text->addWidget(question);
    auto* top = new QHBoxLayout;
    top->addWidget(symbol);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);

    // The window follows its contents' size hint and can't be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    no->setFocus();
}

QString CertificatePromptDlg::problemText(Problem problem, const QString& host)
{
    switch (problem) {
    case Problem::UnknownIssuer:
        return QStringLiteral(
                   "The security certificate of %1 was issued by an authority that is not trusted.")
            .arg(host);
    case Problem::NameMismatch:
        return QStringLiteral("The security certificate presented by the server is not valid for %1.")
            .arg(host);
    }
    // Reached only by a value outside the enumeration, which gives an empty text.
    return {};
}
