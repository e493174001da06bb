/*
 * Reads accounts and number tariffs from a JSON file, then produces the semicolon-separated
 * answers and the bills from them. Loading is all or nothing: the first bad entry rejects the
 * file. Quotes and bills both pick their tariff through tariffOf, so they agree on the price, and
 * a bill lowers the credit that the next authAnswer reports. Nothing here locks, so threads
 * sharing an object must take turns.
 */
#include "SimData.h"

#include <BuildSettings.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringEncoder>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Gives one byte per character where UTF-8 may need more: "ž" becomes the single byte 0x9E.
QByteArray windows1250(const QString& text)
{
    QStringEncoder encoder("windows-1250");
    return encoder.encode(text);
}

// ";" separates fields and a line break ends a row in the answers, so either one inside a text
// would shift what follows. Empty text passes.
bool fieldIsClean(const QString& text)
{
    return !text.contains(u';') && !text.contains(u'\n') && !text.contains(u'\r');
}

// Fifteen significant digits hide binary rounding, so 0.1 + 0.2 prints as "0.3". The decimal point
// is a dot in any locale.
QByteArray decimal(double value)
{
    return QByteArray::number(value, 'g', 15);
}

} // namespace

QString SimData::authValueOf(const QString& pin)
{
    // Base 10 is given explicitly, so a PIN with leading zeros is not read as octal.
    const std::int64_t number = std::strtoll(pin.toUtf8().constData(), nullptr, 10);
    // Unsigned arithmetic wraps on overflow, where signed overflow would be undefined. The result
    // is then read as signed, so the text may start with a minus sign.
    const std::uint64_t scrambled =
        static_cast<std::uint64_t>(number) * static_cast<std::uint64_t>(BuildSettings::authMultiplier) +
        static_cast<std::uint64_t>(BuildSettings::authOffset);
    return QString::number(static_cast<qint64>(scrambled));
}

QString SimData::sipPassword(const SimAccount& account)
{
    return QString::fromUtf8(BuildSettings::sipPasswordPrefix) + account.passwordPiece +
           QString::fromUtf8(BuildSettings::sipPasswordSuffix);
}

// On failure returns nothing and puts the reason in error; on success error is left as it was.
std::optional<SimData> SimData::load(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (document.isNull() || !document.isObject()) {
        error = QStringLiteral("%1: not a JSON object (%2)").arg(path, parseError.errorString());
        return std::nullopt;
    }
    SimData data;
    const QJsonObject root = document.object();
    static const QRegularExpression pinPattern(QStringLiteral("^(\\d{10}|\\d{13})$"));
    // A missing "accounts" list reads as an empty array, so such a file loads with no accounts.
    for (const auto& value : root.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject a = value.toObject();
        SimAccount account;
        account.pin = a.value(QStringLiteral("pin")).toString();
        account.sipUser = a.value(QStringLiteral("sipUser")).toString();
        account.passwordPiece = a.value(QStringLiteral("passwordPiece")).toString();
        account.domain = a.value(QStringLiteral("domain")).toString();
        account.realm = a.value(QStringLiteral("realm")).toString();
        account.credit = a.value(QStringLiteral("credit")).toDouble();
        account.language = a.value(QStringLiteral("language")).toString(QStringLiteral("default"));
        if (!pinPattern.match(account.pin).hasMatch() || account.sipUser.isEmpty() ||
            account.domain.isEmpty()) {
            error = QStringLiteral("%1: account %2 needs a PIN of 10 or 13 digits, a sipUser and a domain")
                        .arg(path, account.sipUser);
            return std::nullopt;
        }
        for (const auto& c : a.value(QStringLiteral("contacts")).toArray()) {
            const QJsonObject o = c.toObject();
            const SimContact contact{o.value(QStringLiteral("dial")).toString(),
                                     o.value(QStringLiteral("second")).toString(),
                                     o.value(QStringLiteral("display")).toString()};
            if (!fieldIsClean(contact.dial) || !fieldIsClean(contact.second) ||
                !fieldIsClean(contact.display)) {
                error = QStringLiteral("%1: a contact of %2 holds \";\" or a line break")
                            .arg(path, account.sipUser);
                return std::nullopt;
            }
            account.contacts.append(contact);
        }
        // The PIN is not in this list because the pattern above already limits it to digits.
        for (const QString& field :
             {account.sipUser, account.passwordPiece, account.domain, account.realm, account.language}) {
            if (!fieldIsClean(field)) {
                error = QStringLiteral("%1: a field of %2 holds \";\" or a line break")
                            .arg(path, account.sipUser);
                return std::nullopt;
            }
        }
        // Worked out once here, so that accountByAuth only has to compare texts.
        account.authValue = authValueOf(account.pin);
        data.m_accounts.append(account);
    }
    for (const auto& value : root.value(QStringLiteral("numbers")).toArray()) {
        const QJsonObject o = value.toObject();
        SimNumber n;
        n.number = o.value(QStringLiteral("number")).toString();
        n.prefix = o.value(QStringLiteral("prefix")).toString();
        n.refusal = o.value(QStringLiteral("refusal")).toString();
        // Zero means no limit on that side. Without intervals in the file, the first minute is
        // billed whole and the rest by the second.
        n.minLength = o.value(QStringLiteral("minLength")).toInt(0);
        n.maxLength = o.value(QStringLiteral("maxLength")).toInt(0);
        n.firstValue = o.value(QStringLiteral("firstValue")).toDouble(0);
        n.pricePerMinute = o.value(QStringLiteral("pricePerMinute")).toDouble(0);
        n.firstInterval = o.value(QStringLiteral("firstInterval")).toInt(60);
        n.nextInterval = o.value(QStringLiteral("nextInterval")).toInt(1);
        n.text = o.value(QStringLiteral("text")).toString();
        n.lastText = o.value(QStringLiteral("lastText")).toString();
        n.role = o.value(QStringLiteral("role")).toString();
        // The two isEmpty() results are equal when both number and prefix are given or neither is,
        // and both cases are refused.
        if (n.number.isEmpty() == n.prefix.isEmpty() || !fieldIsClean(n.text) || !fieldIsClean(n.lastText)) {
            error = QStringLiteral(
                        "%1: a numbers entry needs exactly one of number and prefix, and texts without "
                        "\";\" or line breaks")
                        .arg(path);
            return std::nullopt;
        }
        data.m_numbers.append(n);
    }
    return data;
}

// Returns a pointer into m_accounts, good only while that list is not changed, or null. An empty
// auth value matches no account.
const SimAccount* SimData::accountByAuth(const QByteArray& auth) const
{
    for (const SimAccount& account : m_accounts)
        if (!auth.isEmpty() && account.authValue.toLatin1() == auth)
            return &account;
    return nullptr;
}

bool SimData::setCredit(const QString& sipUser, double credit)
{
    for (SimAccount& account : m_accounts) {
        if (account.sipUser == sipUser) {
            account.credit = credit;
            return true;
        }
    }
    return false;
}

void SimData::setSipDomain(const QString& domain)
{
    for (SimAccount& account : m_accounts)
        account.domain = domain;
}

// An exact number beats any prefix, and the longest matching prefix beats shorter ones: with "42"
// and "4207", the number 420777 gets "4207". Among equal exact entries the last wins, among equal
// prefixes the first. Null means no entry fits.
const SimNumber* SimData::tariffOf(const QString& number) const
{
    const SimNumber* found = nullptr;
    for (const SimNumber& n : m_numbers)
        if (!n.number.isEmpty() && n.number == number)
            found = &n;
    if (!found) {
        for (const SimNumber& n : m_numbers)
            if (!n.prefix.isEmpty() && number.startsWith(n.prefix) &&
                (!found || n.prefix.size() > found->prefix.size()))
                found = &n;
    }
    return found;
}

// Up to the first interval the whole of it is billed; beyond that the total, counted from the
// start of the call, is rounded up to the next interval. With 60 and 1, 30 s gives 60 and 61.2 s
// gives 62; with 60 and 30, 61 s gives 90. A step of zero or less bills the exact time.
double SimData::billedSeconds(double seconds, int firstInterval, int nextInterval)
{
    if (seconds <= 0)
        return 0;
    const int step = seconds <= firstInterval ? firstInterval : nextInterval;
    if (step <= 0)
        return seconds;
    return std::ceil(seconds / step) * step;
}

// Every check comes before the credit is touched, so a failed bill changes nothing. At 1.2 a
// minute with intervals 60 and 1, 90500 ms is 90.5 s, billed as 91 s, and costs 1.82. The credit
// may fall below zero.
std::optional<SimBill> SimData::bill(const QString& sipUser, const QString& number, qint64 milliseconds)
{
    const SimNumber* tariff = tariffOf(number);
    if (!tariff || !tariff->refusal.isEmpty() || milliseconds < 0)
        return std::nullopt;
    for (SimAccount& account : m_accounts) {
        if (account.sipUser != sipUser)
            continue;
        SimBill result;
        result.sipUser = sipUser;
        result.seconds = static_cast<double>(milliseconds) / 1000.0;
        result.billedSeconds = billedSeconds(result.seconds, tariff->firstInterval, tariff->nextInterval);
        result.cost = result.billedSeconds * tariff->pricePerMinute / 60.0;
        account.credit -= result.cost;
        result.credit = account.credit;
        return result;
    }
    return std::nullopt;
}

// The checks run in order: no tariff, then the entry's own refusal text, then the length. A
// minLength of 9 turns away an eight-digit number.
QByteArray SimData::callInfoLine(const QString& number) const
{
    const SimNumber* found = tariffOf(number);
    if (!found)
        return "ErrorSpatneCislo";
    if (!found->refusal.isEmpty())
        return found->refusal.toUtf8();
    if ((found->minLength > 0 && number.size() < found->minLength) ||
        (found->maxLength > 0 && number.size() > found->maxLength))
        return "ErrorSpatnaDelkaCisla";
    // Always six fields in this order; an empty text leaves its field empty but keeps the
    // separator.
    return decimal(found->firstValue) + ';' + decimal(found->pricePerMinute) + ';' +
           QByteArray::number(found->firstInterval) + ';' + QByteArray::number(found->nextInterval) + ';' +
           found->text.toUtf8() + ';' + found->lastText.toUtf8();
}

// After "OK" comes one row for the account, then one for each contact. A contact's display name is
// UTF-8 while its other fields are windows-1250, so a reader has to split the bytes into fields
// before decoding them.
QByteArray SimData::authAnswer(const SimAccount& account)
{
    QByteArray answer = "OK\n";
    answer += windows1250(account.sipUser) + ';' + windows1250(account.passwordPiece) + ';' +
              windows1250(account.domain) + ';' + windows1250(account.realm) + ';' + decimal(account.credit) +
              ';' + account.language.toLatin1() + '\n';
    for (const SimContact& contact : account.contacts)
        answer += windows1250(contact.dial) + ';' + windows1250(contact.second) + ';' +
                  contact.display.toUtf8() + '\n';
    return answer;
}
