#pragma once

#include "account/AccountWorker.h"
#include "ui/desktop/UrlOpener.h"

#include <QDialog>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

class CHyperLink;
class NetworkChangeWatch;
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
//
// The stored PIN's login may come before the network does (the desktop starts the program at
// login, before its Wi-Fi is up). When the service cannot be reached at all, the dialog stays,
// says that it waits for the network and tries again by itself: at once when the system reports
// the network back, else after waits that double up to a limit, for as long as it takes. Esc and
// the close box end the dialog then. A login started by the customer that cannot reach the
// service ends with the login error, and only the service's answers count as attempts.
class CLoginDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int maxAttempts = 3;

    struct Options
    {
        std::chrono::milliseconds autoLoginDelay{1000};
        // The waits before each new try of a stored PIN that found no network: the first, then
        // twice the last, up to the longest.
        std::chrono::milliseconds firstRetry{2000};
        std::chrono::milliseconds longestRetry{60000};
        // Whether the system's network information (where a backend loads) starts a try too.
        bool useNetworkInformation = true;
    };

    // worker: where the login request runs; none: the dialog has one of its own.
    CLoginDlg(QWidget* parent, VoipConfig& config, VoipLangText& texts, AccountWorker* worker = nullptr);
    CLoginDlg(QWidget* parent, VoipConfig& config, VoipLangText& texts, AccountWorker* worker,
              Options options);
    ~CLoginDlg() override;

    int attemptsLeft() const { return m_attemptsLeft; }
    bool isAuthorizing() const;
    AccountWorker& accountWorker() { return m_worker; }
    bool isAutoLoginPending() const { return m_autoLoginTimer.isActive(); }
    bool isWaitingForNetwork() const { return m_waitingForNetwork; }
    // What tells the waiting dialog that the network is back; none while it does not wait.
    NetworkChangeWatch* networkWatch() const { return m_networkWatch.get(); }
    // The links open through this (tests).
    void setUrlOpener(const UrlOpener& opener);

    void done(int result) override;
    // Esc and the close box: while the service is asked they only give up on the request; while
    // the dialog waits for the network they end it.
    void reject() override;

private:
    void buildControls();
    void setTexts();
    void fillLanguages();
    void applyStoredPin();
    bool loadLanguage(int position);

    // The Login button and Enter; the stored PIN's tries come in by themselves (automatic).
    void login();
    void startLogin(bool automatic);
    void onLoginAnswer(const LanguageEntry& language, const AccountReply<bool>& reply, bool automatic);
    void setAuthorizing(bool on);
    void revealAfterAutoLogin();
    void onAutoLoginTimer();
    void waitForNetwork();
    void stopWaitingForNetwork();
    void onNetworkBack();
    void onHidePinToggled(bool checked);
    void onLanguageChanged(int position);
    void refuse();
    void showMessageOver(const char* key);

    VoipConfig& m_config;
    VoipLangText& m_texts;
    std::unique_ptr<AccountWorker> m_ownWorker;
    AccountWorker& m_worker;
    Options m_options;
    int m_attemptsLeft = maxAttempts;
    QString m_pinText;
    QTimer m_autoLoginTimer;
    bool m_hiddenForAutoLogin = false;
    bool m_waitingForNetwork = false;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_nextRetry{};
    std::unique_ptr<NetworkChangeWatch> m_networkWatch;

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
    QLabel* m_networkWaitText = nullptr;
};
