#include "ui/windows/CLoginDlg.h"

#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "engine/NetworkChangeWatch.h"
#include "ui/controls/CHyperLink.h"
#include "ui/controls/DialogUnits.h"
#include "ui/controls/Images.h"
#include "ui/controls/TextFit.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/ShowMessage.h"

#include <BuildSettings.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>

namespace {

QLabel* makeStatic(QWidget* parent, const char* name, const QRect& geometry, Qt::Alignment alignment)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// The boxes, in dialog units, of the texts that may need more room than their box has.
constexpr QRect hidePinBox(176, 63, 65, 10);
constexpr QRect manualTextBox(123, 127, 114, 10);
constexpr QRect networkWaitBox(4, 113, 244, 10);
constexpr int marginUnits = 4;

bool isValidPinLength(qsizetype length)
{
    return length == 10 || length == 13;
}

} // namespace

CLoginDlg::CLoginDlg(QWidget* parent, VoipConfig& config, VoipLangText& texts, AccountWorker* worker)
    : CLoginDlg(parent, config, texts, worker, Options())
{}

CLoginDlg::CLoginDlg(QWidget* parent, VoipConfig& config, VoipLangText& texts, AccountWorker* worker,
                     Options options)
    : QDialog(parent)
    , m_config(config)
    , m_texts(texts)
    , m_ownWorker(worker ? nullptr : std::make_unique<AccountWorker>())
    , m_worker(worker ? *worker : *m_ownWorker)
    , m_options(options)
{
    setObjectName(QStringLiteral("loginDialog"));
    m_autoLoginTimer.setSingleShot(true);
    m_autoLoginTimer.setInterval(m_options.autoLoginDelay);
    connect(&m_autoLoginTimer, &QTimer::timeout, this, &CLoginDlg::onAutoLoginTimer);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { startLogin(true); });

    buildControls();
    setTexts();
    fillLanguages();
    applyStoredPin();
    m_pinEdit->setFocus();
}

CLoginDlg::~CLoginDlg() = default;

void CLoginDlg::buildControls()
{
    const DialogUnits du(font());
    setFixedSize(du.size(252, 151));

    m_banner = makeStatic(this, "banner", du.rect(0, 0, 259, 55), Qt::AlignLeft);
    m_banner->setPixmap(imagePixmap(Image::Banner, m_banner->size(), devicePixelRatioF()));

    m_pinLabel = makeStatic(this, "pinLabel", du.rect(30, 64, 45, 8), Qt::AlignRight);
    m_pinEdit = new QLineEdit(this);
    m_pinEdit->setObjectName(QStringLiteral("pinEdit"));
    m_pinEdit->setGeometry(du.rect(78, 61, 90, 14));
    m_pinEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pinEdit));
    m_pinLabel->setBuddy(m_pinEdit);

    m_hidePinCheck = new QCheckBox(this);
    m_hidePinCheck->setObjectName(QStringLiteral("hidePinCheck"));
    m_hidePinCheck->setGeometry(du.rect(hidePinBox));
    connect(m_hidePinCheck, &QCheckBox::toggled, this, &CLoginDlg::onHidePinToggled);

    m_languageLabel = makeStatic(this, "languageLabel", du.rect(29, 82, 45, 8), Qt::AlignRight);
    m_languageBox = new QComboBox(this);
    m_languageBox->setObjectName(QStringLiteral("languageBox"));
    m_languageBox->setGeometry(du.rect(79, 78, 90, 14));
    m_languageLabel->setBuddy(m_languageBox);
    connect(m_languageBox, &QComboBox::currentIndexChanged, this, &CLoginDlg::onLanguageChanged);

    m_loginButton = new QPushButton(this);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setGeometry(du.rect(93, 98, 50, 14));
    m_loginButton->setDefault(true);
    connect(m_loginButton, &QPushButton::clicked, this, &CLoginDlg::login);

    const QCursor hand = handCursor(devicePixelRatioF());
    m_manualLink = new CHyperLink(QString(), this);
    m_manualLink->setObjectName(QStringLiteral("manualLink"));
    m_manualLink->placeIn(du.rect(4, 126, 116, 10));
    m_manualLink->setLinkCursor(hand);
    m_manualText = makeStatic(this, "manualText", du.rect(manualTextBox), Qt::AlignLeft);

    m_registrationLink = new CHyperLink(QString(), this);
    m_registrationLink->setObjectName(QStringLiteral("registrationLink"));
    m_registrationLink->placeIn(du.rect(5, 138, 117, 8));
    m_registrationLink->setLinkCursor(hand);
    m_aboutText = makeStatic(this, "aboutText", du.rect(123, 138, 111, 10), Qt::AlignLeft);

    m_networkWaitText = makeStatic(this, "networkWaitText", du.rect(networkWaitBox), Qt::AlignHCenter);
    m_networkWaitText->hide();

    setTabOrder(m_pinEdit, m_hidePinCheck);
    setTabOrder(m_hidePinCheck, m_languageBox);
    setTabOrder(m_languageBox, m_loginButton);
    setTabOrder(m_loginButton, m_manualLink);
    setTabOrder(m_manualLink, m_registrationLink);
}

void CLoginDlg::setTexts()
{
    setWindowTitle(formatText(m_texts.getText("IDS_DIALOG_CAPTION"),
                              QString::fromLatin1(BuildSettings::programVersion)));
    m_pinLabel->setText(m_texts.getText("IDS_ENTER_PIN"));
    m_languageLabel->setText(m_texts.getText("IDS_LANGUAGE"));
    m_loginButton->setText(m_texts.getText("IDS_LOGIN"));
    m_aboutText->setText(m_texts.getText("IDS_ABOUT"));
    // The link texts first, then their addresses: setting an address fits the link to its text.
    m_registrationLink->setText(m_texts.getText("IDS_REGISTRATION"));
    m_registrationLink->setUrl(QString::fromUtf8(BuildSettings::registrationUrl));
    m_manualLink->setText(m_texts.getText("IDS_MANUAL"));
    m_manualLink->setUrl(m_texts.getText("IDS_MANUAL"));
    m_networkWaitText->setText(m_texts.getText("IDS_LOGIN_WAIT_NETWORK"));

    // Texts longer than their boxes take the free room beside them (the manual's text the room
    // its link leaves) and the check box's text the room below it.
    const DialogUnits du(font());
    const int rightLimit = width() - du.x(marginUnits);
    setCheckBoxText(*m_hidePinCheck, m_texts.getText("IDS_HIDE_PIN_NUMBERS"), du.rect(hidePinBox),
                    rightLimit);
    setLineText(*m_manualText, m_texts.getText("IDS_MANTXT"), du.rect(manualTextBox),
                m_manualLink->geometry().right() + du.x(marginUnits), rightLimit);
    update();
}

void CLoginDlg::fillLanguages()
{
    const QSignalBlocker quiet(m_languageBox);
    const auto& languages = m_config.languages();
    for (qsizetype position = 0; position < languages.size(); ++position)
        m_languageBox->addItem(languages[position].name, static_cast<int>(position));
    m_languageBox->setCurrentIndex(0);
}

void CLoginDlg::applyStoredPin()
{
    const QString storedPin = m_config.readStoredPin();
    if (storedPin.isEmpty())
        return;
    m_pinEdit->setText(storedPin);
    m_pinEdit->setEchoMode(QLineEdit::Password);
    int position = m_config.readStoredLanguageIndex();
    // A stored index that names no language falls back to the first one.
    if (position < 0 || position >= m_languageBox->count())
        position = 0;
    {
        const QSignalBlocker quiet(m_languageBox);
        m_languageBox->setCurrentIndex(position);
    }
    loadLanguage(position);
    m_autoLoginTimer.start();
}

bool CLoginDlg::loadLanguage(int position)
{
    try {
        m_texts.init(m_config.languages().at(position));
    } catch (const Exception& e) {
        showError(m_texts, u"%s", e.message());
        return false;
    }
    setTexts();
    return true;
}

void CLoginDlg::setUrlOpener(const UrlOpener& opener)
{
    m_manualLink->setUrlOpener(opener);
    m_registrationLink->setUrlOpener(opener);
}

void CLoginDlg::showMessageOver(const char* key)
{
    showMessageText(m_texts.getText(key), this);
}

bool CLoginDlg::isAuthorizing() const
{
    return m_worker.isBusy(AccountPurpose::Login);
}

void CLoginDlg::login()
{
    startLogin(false);
}

void CLoginDlg::startLogin(bool automatic)
{
    if (isAuthorizing())
        return;
    m_pinText = m_pinEdit->text();
    if (!isValidPinLength(m_pinText.size())) {
        showMessageOver("IDS_NOTVALID_PIN");
        return;
    }
    const int position = m_languageBox->currentData().toInt();
    const LanguageEntry language = m_config.languages().at(position);
    const QString pin = m_pinText;
    const bool started = m_worker.start(
        AccountPurpose::Login, m_config, this,
        [pin, language](VoipConfig& config) { return config.authorize(pin, language); },
        [this, language, automatic](const AccountReply<bool>& reply) {
            onLoginAnswer(language, reply, automatic);
        });
    if (!started)
        return;
    --m_attemptsLeft;
    setAuthorizing(true);
}

void CLoginDlg::onLoginAnswer(const LanguageEntry& language, const AccountReply<bool>& reply, bool automatic)
{
    // The PIN and its auth value stay whatever the answer, as they always did.
    m_config.adoptAccount(reply.config);
    if (automatic && !reply.ok() && reply.failure == FailureKind::Unreachable) {
        // No answer from the service: not an attempt, and the stored PIN is tried again.
        ++m_attemptsLeft;
        waitForNetwork();
        setAuthorizing(false);
        revealAfterAutoLogin();
        return;
    }
    stopWaitingForNetwork();
    setAuthorizing(false);
    const auto fail = [this](const QString& message) {
        showError(m_texts, m_texts.getText("IDS_LOGIN_ERROR"), message);
        QDialog::reject();
    };
    if (!reply.ok()) {
        fail(reply.error);
        return;
    }
    if (*reply.result) {
        try {
            m_texts.init(language);
        } catch (const Exception& e) {
            fail(e.message());
            return;
        }
        accept();
        return;
    }
    refuse();
    revealAfterAutoLogin();
}

// The inputs rest while the service is asked or the network is awaited; the links and the
// dialog itself keep answering.
void CLoginDlg::setAuthorizing(bool on)
{
    const bool inputs = !on && !m_waitingForNetwork;
    m_pinEdit->setEnabled(inputs);
    m_languageBox->setEnabled(inputs);
    m_loginButton->setEnabled(inputs);
    m_hidePinCheck->setEnabled(inputs);
    if (on) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
        if (inputs)
            m_pinEdit->setFocus();
    }
}

void CLoginDlg::waitForNetwork()
{
    if (!m_waitingForNetwork) {
        m_waitingForNetwork = true;
        m_nextRetry = m_options.firstRetry;
        m_networkWaitText->show();
        if (!m_networkWatch) {
            m_networkWatch = std::make_unique<NetworkChangeWatch>(m_options.useNetworkInformation);
            connect(m_networkWatch.get(), &NetworkChangeWatch::changed, this, &CLoginDlg::onNetworkBack);
        }
        logInfo(u"[CLoginDlg] The service cannot be reached: the login waits for the network");
    }
    m_retryTimer.start(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, m_options.longestRetry);
}

void CLoginDlg::stopWaitingForNetwork()
{
    if (!m_waitingForNetwork)
        return;
    m_waitingForNetwork = false;
    m_retryTimer.stop();
    m_networkWaitText->hide();
}

// A try that hangs on the old path (a connect that waits for its time-out) gives way to one
// over the network that just came, and the waits start short again.
void CLoginDlg::onNetworkBack()
{
    if (!m_waitingForNetwork)
        return;
    if (isAuthorizing()) {
        m_worker.cancel(AccountPurpose::Login);
        ++m_attemptsLeft;
    }
    m_retryTimer.stop();
    m_nextRetry = m_options.firstRetry;
    startLogin(true);
}

void CLoginDlg::reject()
{
    if (m_waitingForNetwork) {
        m_worker.cancel(AccountPurpose::Login);
        stopWaitingForNetwork();
        logInfo(u"[CLoginDlg] The wait for the network was cancelled");
        QDialog::reject();
        return;
    }
    if (!isAuthorizing()) {
        QDialog::reject();
        return;
    }
    // The service never answered: the try does not count.
    m_worker.cancel(AccountPurpose::Login);
    ++m_attemptsLeft;
    setAuthorizing(false);
    logInfo(u"[CLoginDlg] The login was cancelled");
    revealAfterAutoLogin();
}

void CLoginDlg::refuse()
{
    if (!m_config.readStoredPin().isEmpty()) {
        m_pinEdit->clear();
        m_pinEdit->setEchoMode(QLineEdit::Normal);
        showMessageOver("IDS_BADENTER_PIN2");
    } else {
        showMessageOver("IDS_BADENTER_PIN");
    }
    m_pinEdit->setFocus();
    // A stored PIN that the service refused once is of no use any more.
    m_config.deleteStoredPin();
    if (m_attemptsLeft == 0) {
        showMessageOver("IDS_MAXNUM_LOGIN");
        QDialog::reject();
    }
}

void CLoginDlg::onAutoLoginTimer()
{
    // Out of sight while the stored PIN is tried; back only if the dialog is still needed.
    // QWidget's own hide, because hiding a QDialog would end its modal run.
    QWidget::setVisible(false); // NOLINT(bugprone-parent-virtual-call): on purpose, see above
    m_hiddenForAutoLogin = true;
    m_autoLoginTimer.stop();
    startLogin(true);
    if (!isAuthorizing())
        revealAfterAutoLogin();
}

// Back on screen when the stored PIN did not log in and the dialog is still needed.
void CLoginDlg::revealAfterAutoLogin()
{
    if (m_hiddenForAutoLogin) {
        m_hiddenForAutoLogin = false;
        QWidget::setVisible(true); // NOLINT(bugprone-parent-virtual-call): not QDialog's modal run
    }
}

void CLoginDlg::done(int result)
{
    if (!m_hiddenForAutoLogin) {
        QDialog::done(result);
        return;
    }
    // Hiding an already hidden dialog would not end its modal run: make it visible again for
    // the dialog machinery only, never on screen, and end it from there.
    m_hiddenForAutoLogin = false;
    setAttribute(Qt::WA_DontShowOnScreen, true);
    QWidget::setVisible(true); // NOLINT(bugprone-parent-virtual-call): on purpose, see above
    QDialog::done(result);
    setAttribute(Qt::WA_DontShowOnScreen, false);
}

void CLoginDlg::onHidePinToggled(bool checked)
{
    m_pinEdit->setEchoMode(checked ? QLineEdit::Password : QLineEdit::Normal);
    m_pinEdit->setFocus();
}

void CLoginDlg::onLanguageChanged(int position)
{
    if (position >= 0)
        loadLanguage(m_languageBox->itemData(position).toInt());
}
