#pragma once

#include <QDialog>
#include <QString>

// Asks whether one request may go on to a server whose certificate cannot be trusted, showing
// who issued the certificate, whom it names and its fingerprint, so that the user can compare
// them. No is the default: Enter, Esc and the close box all refuse.
class CertificatePromptDlg : public QDialog
{
    Q_OBJECT

public:
    enum class Problem
    {
        UnknownIssuer,
        NameMismatch
    };

    struct Facts
    {
        Problem problem = Problem::UnknownIssuer;
        QString host;
        QString issuer;
        QString subject;
        QString fingerprint;
    };

    CertificatePromptDlg(QWidget* parent, const Facts& facts);

    // The explanation of the problem for the host.
    static QString problemText(Problem problem, const QString& host);
};
