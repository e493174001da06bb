#pragma once

#include "account/CallInfo.h"
#include "account/Contact.h"
#include "account/HttpInet.h"
#include "account/SipAccount.h"
#include "account/StoredPinPlatform.h"
#include "app/LanguageEntry.h"

#include <QList>
#include <QString>

class AnswerLines;
class HttpPrompt;
class VoipLangText;

// The program's client of the operator's account service and the holder of what the service
// says about the customer's account: the SIP account, the credit, the contacts and the
// account's language. Every request carries the scrambled PIN ("auth"), never the PIN itself.
class VoipConfig
{
public:
    VoipConfig();

    // --- Account data ---
    const QList<LanguageEntry>& languages() const { return m_languages; }
    const QString& pin() const { return m_pin; }
    const QString& pinAuth() const { return m_pinAuth; }
    const LanguageEntry& accountLanguage() const { return m_languages.at(m_accountLanguage); }
    qsizetype accountLanguageIndex() const { return m_accountLanguage; }
    const QList<Contact>& contacts() const { return m_contacts; }
    const SipAccount& sipAccount() const { return m_sipAccount; }
    double credit() const { return m_credit; }
    bool creditFresh() const { return m_creditFresh; }
    // The PIN kept on this computer for unattended start; empty when there is none.
    const QString& storedPin() const { return m_storedPin; }
    void setStoredPin(const QString& pin) { m_storedPin = pin; }

    // --- Stored PIN and autostart (VoipConfigStoredPin.cpp) ---
    // The PIN kept in the desktop's keyring, turned back with this executable's identity, left in
    // storedPin() and returned; empty when none is stored or it cannot be used.
    QString readStoredPin();
    // The position in languages() of the language kept with the PIN; 0 when there is none.
    int readStoredLanguageIndex() const;
    // Checks the PIN with the service and keeps it, bound to this executable, with the language of
    // its account. The check leaves this object's PIN, auth value and account untouched. Throws Exception
    // with IDS_NOTVALID_PIN, IDS_BADENTER_PIN, IDS_STOREPIN_ERROR or the service's transport message; on
    // every failure what is stored stays as it was.
    void storePin(const QString& pin);
    // Forgets the stored PIN and its language; harmless when there is none.
    void deleteStoredPin();
    bool isAutostartEnabled() const;
    void setAutostart(bool on);
    // The texts of storePin's refusals: the application's language texts (none: empty texts).
    void setLanguageTexts(const VoipLangText* texts) { m_languageTexts = texts; }
    // Where the PIN and the autostart entry are kept; the running program's unless changed (tests).
    void setStoredPinPlatform(StoredPinPlatform platform) { m_storedPinPlatform = std::move(platform); }

    // --- Account service ---
    // Checks the PIN with the service and loads the account. False: the service does not know
    // the PIN. pin, its auth value and the language are kept whatever the outcome.
    bool authorize(const QString& pin, const LanguageEntry& language);
    // The credit; the first call after authorize answers from what authorize loaded.
    double getCreditValue();
    // Takes over what a copy of this object learnt from the service (requests run on copies, off
    // the windows' thread): the PIN and its auth value, the language, the SIP account, the
    // credit and the contacts. The stored PIN and the connection settings stay this object's.
    void adoptAccount(const VoipConfig& other);
    // Reads the rest of an accepted auth answer: the SIP configuration line and the contacts.
    void loadConfiguration(AnswerLines& answer);
    // "sip:NUMBER@DOMAIN" for the part of numberText before its first "~".
    QString makeSipUri(const QString& numberText) const;
    // Asks whether the number may be called and at what price; every refusal is an Exception.
    CallInfo verifyCall(const QString& numberText);
    // A fresh one-time id that signs the browser in to the account pages.
    QString getWebSessionId();
    // Uploads the description with the whole program log; three attempts.
    void sendProblemReport(const QString& description);

    // The auth value of a PIN: its leading decimal number scrambled with the build's agreement.
    static QString authValueOf(const QString& pin);

    // --- Connection settings ---
    // The operating-system line sent as "os" and in the user agent.
    void setSystemDescription(const QString& description) { m_http.systemDescription = description; }
    // The prompt that certificate problems and 401 answers go to; none: refused.
    void setHttpPrompt(HttpPrompt* prompt) { m_http.prompt = prompt; }
    // The account service's scheme and host; the build's setting unless changed (tests, tools).
    void setServiceBaseUrl(const QString& url) { m_serviceBaseUrl = url; }
    const QString& serviceBaseUrl() const { return m_serviceBaseUrl; }
    void setHttpOptions(const HttpInetOptions& options) { m_http = options; }
    const HttpInetOptions& httpOptions() const { return m_http; }

private:
    // The service URL of an action with its values percent-encoded, in the order given.
    QString actionUrl(const QString& action, const QList<QPair<QString, QString>>& extra = {}) const;
    void requestAuth(HttpInet& http) const;
    void applyLanguage(const QByteArray& code);

    QList<LanguageEntry> m_languages;
    QString m_pin;
    QString m_pinAuth;
    qsizetype m_accountLanguage = 0;
    QList<Contact> m_contacts;
    SipAccount m_sipAccount;
    double m_credit = 0;
    bool m_creditFresh = false;
    QString m_storedPin;

    QString m_serviceBaseUrl;
    HttpInetOptions m_http;

    const QString& languageText(const char* key) const;
    const VoipLangText* m_languageTexts = nullptr;
    StoredPinPlatform m_storedPinPlatform;
};
