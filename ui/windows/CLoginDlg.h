#pragma once

#include "account/AccountWorker.h"
#include "ui/desktop/UrlOpener.h"

#include <QDialog>
#include <QString>
#include <QTimer>
#include <memory>

class CHyperLink;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class VoipLangText;

// The first window: the account PIN and the language. It ends accepted only when the account
// service accepted the PIN (config then holds the account, texts the chosen language); it ends
// rejected when the customer closes it, after the third refused PIN, or when the service cannot
// be asked. A PIN stored on this computer is filled in and logged in by itself after a second.
// The service is asked on the account worker: the dialog keeps answering meanwhile, with its
// inputs disabled and a busy cursor, and Esc or closing gives up on the request and leaves the
// dialog ready for another try.
class CLoginDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int maxAttempts = 3;
    static constexpr int autoLoginDelayMs = 1000;

    // worker: where the login request runs; none: the dialog has one of its own.
    CLoginDlg(QWidget* parent, VoipConfig& config, VoipLangText& texts, AccountWorker* worker = nullptr);

    int attemptsLeft() const { return m_attemptsLeft; }
    bool isAuthorizing() const;
    AccountWorker& accountWorker() { return m_worker; }
    bool isAutoLoginPending() const { return m_autoLoginTimer.isActive(); }
    // The links open through this (tests).
    void setUrlOpener(const UrlOpener& opener);

    void done(int result) override;
    // Esc and the close box: while the service is asked they only give up on the request.
    void reject() override;

private:
    void buildControls();
    void setTexts();
    void fillLanguages();
    void applyStoredPin();
    bool loadLanguage(int position);

    void login();
    void onLoginAnswer(const LanguageEntry& language, const AccountReply<bool>& reply);
    void setAuthorizing(bool on);
    void revealAfterAutoLogin();
    void onAutoLoginTimer();
    void onHidePinToggled(bool checked);
    void onLanguageChanged(int position);
    void refuse();
    void showMessageOver(const char* key);

    VoipConfig& m_config;
    VoipLangText& m_texts;
    std::unique_ptr<AccountWorker> m_ownWorker;
    AccountWorker& m_worker;
    int m_attemptsLeft = maxAttempts;
    QString m_pinText;
    QTimer m_autoLoginTimer;
    bool m_hiddenForAutoLogin = false;

    QLabel* m_banner = nullptr;
    QLabel* m_pinLabel = nullptr;
    QLineEdit* m_pinEdit = nullptr;
    QCheckBox* m_hidePinCheck = nullptr;
    QLabel* m_languageLabel = nullptr;
    QComboBox* m_languageBox = nullptr;
    QPushButton* m_loginButton = nullptr;
    CHyperLink* m_registrationLink = nullptr;
    QLabel* m_aboutText = nullptr;
    CHyperLink* m_manualLink = nullptr;
    QLabel* m_manualText = nullptr;
};
