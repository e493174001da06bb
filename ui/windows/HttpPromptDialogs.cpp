/*
 * Answers the HTTP code's questions by running a modal dialog over the window in front and turning
 * its result into a plain value. Each dialog lives on the stack for one question, so its fields
 * are read before the function returns.
 */
#include "ui/windows/HttpPromptDialogs.h"

#include "ui/windows/CertificatePromptDlg.h"
#include "ui/windows/CredentialsPromptDlg.h"
#include "ui/windows/ModalDialog.h"
#include "ui/windows/ShowError.h"

#include <QApplication>

bool HttpPromptDialogs::askCertificate(CertificateProblem problem, const QString& host, const QString& issuer,
                                       const QString& subject, const QString& fingerprint)
{
    // Any problem other than a name mismatch is shown as an unknown issuer.
    const CertificatePromptDlg::Facts facts{problem == CertificateProblem::NameMismatch
                                                ? CertificatePromptDlg::Problem::NameMismatch
                                                : CertificatePromptDlg::Problem::UnknownIssuer,
                                            host, issuer, subject, fingerprint};
    CertificatePromptDlg dialog(parentWindow(), facts);
    return execModal(dialog) == QDialog::Accepted;
}

std::optional<HttpPrompt::Credentials> HttpPromptDialogs::askCredentials(const QString& host,
                                                                         const QString& realm)
{
    CredentialsPromptDlg dialog(parentWindow(), host, realm);
    // Cancelling gives no value at all, which differs from credentials whose strings are empty.
    if (execModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    return Credentials{dialog.user(), dialog.password()};
}

QWidget* HttpPromptDialogs::parentWindow()
{
    // The request runs inside a handler of the dialog in front (the login dialog, the main
    // window, the report dialog): the question belongs over that one.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    // With no modal dialog open, the question belongs to the main window.
    return applicationMainWindow();
}
