#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The operator simulator's accounts, contacts and tariffs, read from its data file (format in
// README.md).

struct SimContact
{
    QString dial;
    QString second;
    QString display;
};

struct SimAccount
{
    QString pin;
    QString sipUser;
    QString passwordPiece;
    QString domain;
    QString realm;
    double credit = 0;
    QString language;
    QList<SimContact> contacts;
    QString authValue; // the scrambled PIN the program sends
};

struct SimNumber
{
    QString number; // exact number, or empty when this is a prefix entry
    QString prefix;
    QString refusal;
    int minLength = 0;
    int maxLength = 0;
    double firstValue = 0;
    double pricePerMinute = 0;
    int firstInterval = 60;
    int nextInterval = 1;
    QString text;
    QString lastText;
    QString role;
};

class SimData
{
public:
    // Reads the file; nullopt with error set when it cannot be read or does not fit the format.
    static std::optional<SimData> load(const QString& path, QString& error);

    const QList<SimAccount>& accounts() const { return m_accounts; }
    const SimAccount* accountByAuth(const QByteArray& auth) const;
    // Sets the credit of the account with this SIP user; false when there is none.
    bool setCredit(const QString& sipUser, double credit);
    // Replaces every account's SIP domain.
    void setSipDomain(const QString& domain);

    // The second line of the `call` answer for a number.
    QByteArray callInfoLine(const QString& number) const;

    // The answer of action `auth` for an account, every line ending with LF.
    static QByteArray authAnswer(const SimAccount& account);
    // The full SIP password of an account under this build's agreement.
    static QString sipPassword(const SimAccount& account);
    // The auth value of a PIN under this build's agreement.
    static QString authValueOf(const QString& pin);

private:
    QList<SimAccount> m_accounts;
    QList<SimNumber> m_numbers;
};
