/*
 * Talks to the account service over HTTP and holds what it answers: SIP account, credit, contacts
 * and language. authorize sets the PIN and its derived authentication value, which the later
 * requests send, so it or adoptAccount has to come first. Each request uses its own HttpInet made
 * from m_http, reads a status line and then the data lines. Apart from a refused PIN, which
 * authorize returns as false, unexpected answers end in an Exception.
 */
#include "account/VoipConfig.h"

#include "account/AnswerFields.h"
#include "account/CMD5.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/TextConversion.h"

#include <BuildSettings.h>
#include <QUrl>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype answerLineChars = 1024;
constexpr qsizetype challengeChars = 255;
constexpr qsizetype reportLineChars = 4096;
// Upper limit for the text hashed in getWebSessionId; what exceeds it is cut off at the end.
constexpr qsizetype hashInputBytes = 1023;
constexpr int reportAttempts = 3;

// Shared by makeSipUri and verifyCall so that both report an empty number with the same text,
// which is built at first use.
const QString& emptyNumberText()
{
    static const QString text = QStringLiteral("Není zadáno telefonní číslo");
    return text;
}

// The part of a number box text before its first "~" (a contact is shown as its joined texts).
QString dialledPart(const QString& numberText)
{
    // "123~Name" gives "123"; a text without a tilde is used whole.
    const qsizetype tilde = numberText.indexOf(u'~');
    return tilde < 0 ? numberText : numberText.left(tilde);
}

QString programVersion()
{
    return QString::fromLatin1(BuildSettings::programVersion);
}

} // namespace

VoipConfig::VoipConfig()
    : m_languages(makeLanguageList())
    , m_serviceBaseUrl(QString::fromUtf8(BuildSettings::serviceBaseUrl))
{}

QString VoipConfig::authValueOf(const QString& pin)
{
    const QByteArray digits = wideToUtf8(pin, 1024);
    // Reads up to the first non-digit, gives 0 when there is no number and stops at the 64-bit
    // limits. Leading zeros don't count: "0042" and "42" give the same value.
    const std::int64_t number = std::strtoll(digits.constData(), nullptr, 10);
    // Two's-complement arithmetic that wraps, as agreed with the service.
    const auto scrambled =
        static_cast<std::uint64_t>(number) * static_cast<std::uint64_t>(BuildSettings::authMultiplier) +
        static_cast<std::uint64_t>(BuildSettings::authOffset);
    return formatText(u"%I64d", static_cast<std::int64_t>(scrambled));
}

// The parameter names in extra go into the address as they are, so callers must pass plain fixed
// names. The system description and program version follow the extra parameters.
QString VoipConfig::actionUrl(const QString& action, const QList<QPair<QString, QString>>& extra) const
{
    // Every value is percent-encoded, so no text can add or change a query parameter.
    const auto encoded = [](const QString& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QString url = m_serviceBaseUrl + "/?auth="_L1 + encoded(m_pinAuth) + "&action="_L1 + encoded(action);
    for (const auto& [name, value] : extra)
        url += u'&' + name + u'=' + encoded(value);
    url += "&os="_L1 + encoded(m_http.systemDescription) + "&verze="_L1 + encoded(programVersion());
    return url;
}

// Sends the request but reads nothing. The caller goes on with the same object and takes the
// status line first.
void VoipConfig::requestAuth(HttpInet& http) const
{
    http.open(actionUrl(QStringLiteral("auth")));
    http.sendRequest(QStringLiteral("GET"));
}

// The PIN, its authentication value and the language are set before the request, because the
// address is built from them. They stay set when the service refuses the PIN or an exception is
// thrown.
bool VoipConfig::authorize(const QString& pin, const LanguageEntry& language)
{
    m_pin = pin;
    m_pinAuth = authValueOf(pin);
    const qsizetype index = m_languages.indexOf(language);
    // A language that is not in the list falls back to the first entry.
    m_accountLanguage = index < 0 ? 0 : index;

    HttpInet http(m_http);
    requestAuth(http);
    const QByteArray status = http.getRespondLine(answerLineChars).value_or(QByteArray());
    // Only this exact answer means a refused PIN. Anything else but "OK", including an empty
    // answer, is an exception.
    if (status == "Error")
        return false;
    if (status != "OK")
        throw Exception(u"VoipConfig::authorize - Error response from server = %s", ansiToWide(status));
    loadConfiguration(http);
    http.close();
    // The answer just read already contains the credit, so the next getCreditValue can do without
    // a request.
    m_creditFresh = true;
    return true;
}

double VoipConfig::getCreditValue()
{
    // Valid for one call: the flag is cleared, and the next call asks the service again.
    if (m_creditFresh) {
        m_creditFresh = false;
        return m_credit;
    }
    HttpInet http(m_http);
    requestAuth(http);
    const QByteArray status = http.getRespondLine(answerLineChars).value_or(QByteArray());
    if (status != "OK")
        throw Exception(u"VoipConfig::getCreditValue - Error response from server = %s", ansiToWide(status));
    // Refreshes more than the credit: the SIP account and the contacts are replaced as well.
    loadConfiguration(http);
    http.close();
    return m_credit;
}

// Takes over the account state only; the language list, service address and HTTP settings remain
// this object's own. m_accountLanguage is an index, so it is meaningful only if both objects hold
// the same language list.
void VoipConfig::adoptAccount(const VoipConfig& other)
{
    m_pin = other.m_pin;
    m_pinAuth = other.m_pinAuth;
    m_accountLanguage = other.m_accountLanguage;
    m_contacts = other.m_contacts;
    m_sipAccount = other.m_sipAccount;
    m_credit = other.m_credit;
    m_creditFresh = other.m_creditFresh;
}

// Expects the status line to have been read already. One configuration line of six fields comes
// next, and each line after it is a contact of three fields.
void VoipConfig::loadConfiguration(AnswerLines& answer)
{
    // The configuration line carries the password piece: it never goes to the log.
    const QByteArray line = answer.nextLine(answerLineChars, false).value_or(QByteArray());
    const QList<QByteArray> fields = splitFields(line);
    if (fields.size() != 6)
        throw Exception(
            u"[VoipConfig::loadConfiguration] Invalid format of SIP configuration line, argc = %d",
            static_cast<int>(fields.size()));
    // From here the object is changed in place. If a contact line is malformed later, the new
    // account data stays, with the contacts read up to that point.
    m_sipAccount.userName = ansiToWide(fields[0]);
    // The service sends only the middle piece; the full password exists once the build's prefix
    // and suffix are around it.
    m_sipAccount.password = QString::fromUtf8(BuildSettings::sipPasswordPrefix) + ansiToWide(fields[1]) +
                            QString::fromUtf8(BuildSettings::sipPasswordSuffix);
    m_sipAccount.domain = ansiToWide(fields[2]);
    m_sipAccount.realm = ansiToWide(fields[3]);
    m_sipAccount.shownNumber = u'*' + m_sipAccount.userName;
    m_credit = readDecimal(fields[4]);
    applyLanguage(fields[5]);

    // Cleared here because getCreditValue loads again, and the contacts would otherwise double.
    m_contacts.clear();
    // A contact line mixes two encodings, so it is logged field by field, each read as it came.
    while (const auto contactLine = answer.nextLine(answerLineChars, false)) {
        const QList<QByteArray> parts = splitFields(*contactLine);
        if (parts.size() != 3) {
            // Logged whole, since the fields can't be told apart when their count is wrong.
            logInfo(u"%s", ansiToWide(*contactLine));
            throw Exception(u"[VoipConfig::loadConfiguration] Invalid format of contact line, argc = %d",
                            static_cast<int>(parts.size()));
        }
        Contact contact{ansiToWide(parts[0]), ansiToWide(parts[1]), utf8ToWide(parts[2])};
        logInfo(u"%s;%s;%s", contact.dialText, contact.secondText, contact.displayText);
        // Must come after the log line, because the move may leave the contact's texts empty.
        m_contacts.append(std::move(contact));
    }
}

void VoipConfig::applyLanguage(const QByteArray& code)
{
    const QString wanted = QString::fromLatin1(code);
    for (qsizetype i = 0; i < m_languages.size(); ++i) {
        if (m_languages[i].code == wanted) {
            // The service's language replaces only the "default" entry. If the user chose another
            // one, or an earlier answer already set it, the code is ignored. A code missing from
            // the list changes nothing either.
            if (accountLanguage().code == u"default")
                m_accountLanguage = i;
            return;
        }
    }
}

QString VoipConfig::makeSipUri(const QString& numberText) const
{
    if (numberText.isEmpty())
        throw Exception(emptyNumberText());
    // Number text "123~Name" and domain "host" give "sip:123@host".
    return formatText(u"sip:%s@%s", dialledPart(numberText), m_sipAccount.domain);
}

CallInfo VoipConfig::verifyCall(const QString& numberText)
{
    if (numberText.isEmpty())
        throw Exception(emptyNumberText());
    HttpInet http(m_http);
    http.open(actionUrl(QStringLiteral("call"), {{QStringLiteral("number"), dialledPart(numberText)}}));
    http.sendRequest(QStringLiteral("GET"));
    const QByteArray status = http.getRespondLine(answerLineChars).value_or(QByteArray());
    if (status != "OK")
        throw Exception(u"[VoipConfig::verifyCall] Error response from server = %s", ansiToWide(status));
    const QByteArray line = http.getRespondLine(answerLineChars).value_or(QByteArray());
    // The service reports a bad number on the second line, after an "OK" status. These codes must
    // be caught before the line is parsed as call information.
    if (line == "ErrorSpatnaDelkaCisla")
        throw Exception(QStringLiteral("Špatná délka telefonního čísla"));
    if (line == "ErrorSpatneCislo")
        throw Exception(QStringLiteral("Špatné telefonní číslo"));
    CallInfo info = parseCallInfoLine(line);
    http.close();
    return info;
}

// Answers a challenge: the service sends a text, and the id is the MD5 digest of that text joined
// with the PIN and two build constants. The PIN must have been set before.
QString VoipConfig::getWebSessionId()
{
    HttpInet http(m_http);
    http.open(actionUrl(QStringLiteral("websession")));
    http.sendRequest(QStringLiteral("GET"));
    const QByteArray status = http.getRespondLine(answerLineChars).value_or(QByteArray());
    if (status != "OK")
        throw Exception(u"VoipConfig::getWebSessionId - Error response from server = %s", ansiToWide(status));
    const std::optional<QByteArray> challenge = http.getRespondLine(challengeChars);
    http.close();
    // Without its challenge the answer is not one: an id hashed from nothing opens no page.
    if (!challenge || challenge->isEmpty())
        throw Exception(u"VoipConfig::getWebSessionId - Error response from server = %s", ansiToWide(status));

    // The PIN as narrow text, character by character.
    QByteArray pinBytes;
    pinBytes.reserve(m_pin.size());
    // Keeps the low byte of each character, which leaves decimal digits unchanged.
    for (const QChar c : m_pin)
        pinBytes += static_cast<char>(c.unicode() & 0xFF);
    // The digest depends on this exact order: prefix, PIN, challenge, suffix.
    QByteArray input = QByteArray(BuildSettings::webSessionPrefix) + pinBytes + *challenge +
                       QByteArray(BuildSettings::webSessionSuffix);
    input.truncate(hashInputBytes);
    CMD5 digest(input);
    // The digest has to be calculated before its hexadecimal text is taken.
    digest.calculate();
    return QString::fromLatin1(digest.hexDigest());
}

void VoipConfig::sendProblemReport(const QString& description)
{
    // The loop has no condition of its own: it ends by the return after a success or by an
    // exception. Starting from 3, the third failure brings the counter to 0 and is passed on.
    for (int attemptsLeft = reportAttempts;;) {
        // Each attempt starts with a new object and adds its form fields again, so nothing of a
        // failed attempt is carried over.
        HttpInet http(m_http);
        // A context that cannot even be opened will not open on a second try either.
        http.open(m_serviceBaseUrl);
        http.addFormField(QStringLiteral("auth"), m_pinAuth);
        http.addFormField(QStringLiteral("action"), QStringLiteral("log"));
        http.addFormField(QStringLiteral("message"), description);
        http.addFormField(QStringLiteral("os"), m_http.systemDescription);
        http.addFormField(QStringLiteral("verze"), programVersion());
        // Logging stays paused while the log is being posted, and both the success path and the
        // handler resume it. The stream is rewound on each attempt, because the previous one may
        // have left it elsewhere.
        logPause();
        if (std::FILE* const log = logStream())
            std::fseek(log, 0, SEEK_SET);
        try {
            http.postMultipart("log");
            // Reads the answer to its end and ignores the content. An exception while reading
            // counts as a failed attempt, just like one while posting.
            while (http.getRespondLine(reportLineChars)) {
            }
            logResume();
            return;
        } catch (const Exception&) {
            logResume();
            http.close();
            // Rethrows the last attempt's exception unchanged, so the caller sees the actual
            // reason.
            if (--attemptsLeft == 0)
                throw;
        }
    }
}
