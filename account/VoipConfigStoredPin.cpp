// VoipConfig's stored PIN and autostart: the PIN kept for unattended start-up, bound to this
// executable, and the entry that starts the program with the desktop session. The program's
// settings note whether a PIN is stored, so that the keyring is asked only then.
#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/FormatText.h"
#include "app/Log.h"
#include "app/TextConversion.h"
#include "app/VoipLangText.h"

namespace {

// The names and labels of the two keyring items.
const QString pinItem = QStringLiteral("Tag");
const QString languageItem = QStringLiteral("Type");
const QString pinLabel = QStringLiteral("Kavren: stored PIN");
const QString languageLabel = QStringLiteral("Kavren: language of the stored PIN");

// Writes the PIN and its language as one step. When the language cannot be written the PIN that
// was there before comes back (or none), so a failed store never leaves a new PIN with the old
// language; where even that fails, both are forgotten and the customer types his PIN next time.
void writePair(const SecretStore& secrets, const std::optional<QString>& previousPin, const QString& pin,
               const QString& language)
{
    secrets.write(pinItem, pinLabel, pin);
    try {
        secrets.write(languageItem, languageLabel, language);
    } catch (const Exception&) {
        try {
            if (previousPin)
                secrets.write(pinItem, pinLabel, *previousPin);
            else
                secrets.remove(pinItem);
        } catch (const Exception&) {
            secrets.remove(pinItem);
            secrets.remove(languageItem);
        }
        throw;
    }
}

} // namespace

const QString& VoipConfig::languageText(const char* key) const
{
    static const QString none;
    return m_languageTexts ? m_languageTexts->getText(key) : none;
}

QString VoipConfig::readStoredPin()
{
    m_storedPin.clear();
    const std::optional<bool> noted = m_storedPinPlatform.storedFlag.load();
    if (noted == false)
        return m_storedPin;
    const SecretStore::Lookup found = m_storedPinPlatform.secrets->lookup(pinItem);
    // Settings without the note: the keyring's answer is noted, so that the next start knows. A
    // keyring that cannot be reached now (not yet started with the session) is asked again then.
    if (!noted && found.answered)
        m_storedPinPlatform.storedFlag.store(found.text.has_value());
    const std::optional<QString>& stored = found.text;
    if (!stored)
        return m_storedPin;
    // Without the executable's identity the stored text cannot be tied to this copy: unusable.
    const std::optional<ExecutableIdentity> identity = m_storedPinPlatform.identity();
    if (!identity) {
        logError(u"[VoipConfig::readStoredPin] The executable's identity cannot be read; the stored PIN is "
                 u"not used");
        return m_storedPin;
    }
    m_storedPin = m_storedPinPlatform.scrambler.unscramble(*stored, *identity);
    return m_storedPin;
}

int VoipConfig::readStoredLanguageIndex() const
{
    if (m_storedPinPlatform.storedFlag.load() == false)
        return 0;
    const std::optional<QString> stored = m_storedPinPlatform.secrets->read(languageItem);
    if (!stored)
        return 0;
    // Read like the C library reads a number. A position outside the list would make the login
    // dialog pick a language that does not exist.
    const std::int64_t index = leadingNumber(wideToUtf8(*stored, 32));
    return index >= 0 && index < languages().size() ? static_cast<int>(index) : 0;
}

void VoipConfig::storePin(const QString& pin)
{
    if (pin.size() != 10 && pin.size() != 13)
        throw Exception(u"%s", languageText("IDS_NOTVALID_PIN"));
    // The PIN is checked on an account of its own: the session keeps its PIN, its auth value and
    // its account whether the check fails (a mistyped PIN) or succeeds for another account.
    VoipConfig check;
    check.m_serviceBaseUrl = m_serviceBaseUrl;
    check.m_http = m_http;
    if (!check.authorize(pin, accountLanguage()))
        throw Exception(u"%s", languageText("IDS_BADENTER_PIN"));

    const std::optional<ExecutableIdentity> identity = m_storedPinPlatform.identity();
    if (!identity)
        throw Exception(
            formatText(languageText("IDS_STOREPIN_ERROR"),
                       QStringLiteral("[VoipConfig::storePin] The executable's identity cannot be read")));
    const QString stored = m_storedPinPlatform.scrambler.scramble(pin, *identity);
    const SecretStore& secrets = *m_storedPinPlatform.secrets;
    const std::optional<QString> previousPin = secrets.read(pinItem);
    // Noted before the keyring is written: whatever happens between the two, a stored PIN is
    // never hidden by the note.
    m_storedPinPlatform.storedFlag.store(true);
    try {
        writePair(secrets, previousPin, stored, formatText(u"%d", check.accountLanguageIndex()));
    } catch (const Exception& e) {
        m_storedPinPlatform.storedFlag.store(previousPin.has_value());
        throw Exception(formatText(languageText("IDS_STOREPIN_ERROR"), e.message()));
    }
}

void VoipConfig::deleteStoredPin()
{
    m_storedPin.clear();
    m_storedPinPlatform.secrets->remove(pinItem);
    m_storedPinPlatform.secrets->remove(languageItem);
    m_storedPinPlatform.storedFlag.store(false);
}

bool VoipConfig::isAutostartEnabled() const
{
    return m_storedPinPlatform.autostart.isEnabled();
}

void VoipConfig::setAutostart(bool on)
{
    m_storedPinPlatform.autostart.setEnabled(on);
}
