#pragma once

#include "ui/UrlOpener.h"

#include <QDialog>

class CHyperLink;
class QPlainTextEdit;
class VoipConfig;
class VoipLangText;

// Lets the customer describe a problem and uploads the description with the program's log.
// It closes accepted once an upload was tried (whether it got through or not), rejected when
// the customer goes back without sending.
class SendProblemDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int minimumLength = 20;

    SendProblemDlg(QWidget* parent, VoipConfig& config, const VoipLangText& texts);

    void setUrlOpener(const UrlOpener& opener);
    // The manual's frequently asked questions.
    static QString faqUrl();

private:
    void send();

    VoipConfig& m_config;
    const VoipLangText& m_texts;
    CHyperLink* m_faqLink = nullptr;
    QPlainTextEdit* m_descriptionEdit = nullptr;
};
