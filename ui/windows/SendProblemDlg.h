#pragma once

#include "account/AccountWorker.h"
#include "ui/desktop/UrlOpener.h"

#include <QDialog>
#include <memory>

class CHyperLink;
class QPlainTextEdit;
class QPushButton;
class VoipLangText;

// Lets the customer describe a problem and uploads the description with the program's log.
// It closes accepted once an upload was tried (whether it got through or not), rejected when
// the customer goes back without sending. The upload runs on the account worker: the dialog
// shows that it is sending, and Cancel or Esc gives up on it and leaves the description to send
// again or close.
class SendProblemDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int minimumLength = 20;

    // worker: where the upload runs; none: the dialog has one of its own.
    SendProblemDlg(QWidget* parent, VoipConfig& config, const VoipLangText& texts,
                   AccountWorker* worker = nullptr);
    // An upload still running is given up with the dialog.
    ~SendProblemDlg() override;

    bool isSending() const;
    AccountWorker& accountWorker() { return m_worker; }
    void reject() override;

    void setUrlOpener(const UrlOpener& opener);
    // The manual's frequently asked questions.
    static QString faqUrl();

private:
    void send();
    void onSent(const AccountReply<bool>& reply);
    void setSending(bool on);

    VoipConfig& m_config;
    const VoipLangText& m_texts;
    std::unique_ptr<AccountWorker> m_ownWorker;
    AccountWorker& m_worker;
    QPushButton* m_sendButton = nullptr;
    CHyperLink* m_faqLink = nullptr;
    QPlainTextEdit* m_descriptionEdit = nullptr;
};
