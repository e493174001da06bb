#pragma once

#include "ui/desktop/UrlOpener.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class VoipLangText;

// Shows one error text. For a SIP request that timed out it also offers the manual's page on
// that problem; an HTTP send failure never gets that help, whatever else its text says.
class VoipErrorDlg : public QDialog
{
    Q_OBJECT

public:
    VoipErrorDlg(QWidget* parent, const QString& text, const VoipLangText& texts);

    // Whether an error text gets the help button.
    static bool offersHelp(const QString& text);

    const QString& text() const { return m_text; }
    bool isHelpOffered() const { return m_helpOffered; }
    void setUrlOpener(UrlOpener opener);

    // The manual's page on time-outs.
    static QString helpUrl();

private:
    void openHelp();

    QString m_text;
    bool m_helpOffered;
    UrlOpener m_opener;
};
