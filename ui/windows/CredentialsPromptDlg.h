#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// Asks for the user name and password a server wants (an HTTP 401 answer).
class CredentialsPromptDlg : public QDialog
{
    Q_OBJECT

public:
    CredentialsPromptDlg(QWidget* parent, const QString& host, const QString& realm);

    QString user() const;
    QString password() const;

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
};
