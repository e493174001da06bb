/*
 * Builds a small form for a user name and password, headed by the server's host and, if there is
 * one, its realm. The caller runs the dialog and reads both fields through the accessors after it
 * is accepted, while the dialog object still exists.
 */
#include "ui/windows/CredentialsPromptDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CredentialsPromptDlg::CredentialsPromptDlg(QWidget* parent, const QString& host, const QString& realm)
    : QDialog(parent)
    , m_user(new QLineEdit(this))
    , m_password(new QLineEdit(this))
{
    setObjectName(QStringLiteral("credentialsPrompt"));
    setWindowTitle(QStringLiteral("Authentication Required"));

    QString explanation = QStringLiteral("The server %1 requires a user name and password.").arg(host);
    // The realm is optional; when it is empty its line is left out.
    if (!realm.isEmpty())
        explanation += QStringLiteral("\nThe server says: %1").arg(realm);
    auto* text = new QLabel(explanation, this);
    text->setObjectName(QStringLiteral("promptText"));
    // The realm is the server's own wording, so it is shown literally and not as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);

    m_user->setObjectName(QStringLiteral("userEdit"));
    m_password->setObjectName(QStringLiteral("passwordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&User name:"), m_user);
    form->addRow(QStringLiteral("&Password:"), m_password);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("answerButtons"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    // The fields are not checked: OK also accepts them empty, and the accessors then return empty
    // strings.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // A wrapping label has no natural width, so this keeps the fixed-size window from becoming too
    // narrow.
    text->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_user->setFocus();
}

QString CredentialsPromptDlg::user() const
{
    return m_user->text();
}

QString CredentialsPromptDlg::password() const
{
    // The password echo mode changes only the display; this is the text as typed.
    return m_password->text();
}
