#include "ui/windows/CRudeZudizDlg.h"

#include "BuildSettings.h"
#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "audio/AudioMixer.h"
#include "audio/PulseThread.h"
#include "calls/CallDisplay.h"
#include "ui/controls/CLabel.h"
#include "ui/controls/CPeakMeterCtrl.h"
#include "ui/controls/Images.h"
#include "ui/controls/TextFit.h"
#include "ui/desktop/DesktopNotifier.h"
#include "ui/desktop/TrayController.h"
#include "ui/desktop/WindowPlacement.h"
#include "ui/windows/ModalDialog.h"
#include "ui/windows/QueryMessageBox.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/VoipIncommingCallDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// The mixer's 0 … 65535 and the sliders' 0 … 100.
int sliderPosition(quint32 mixerValue)
{
    return int(mixerValue * 100u / 65535u);
}

quint32 mixerValue(int sliderPosition)
{
    return quint32(sliderPosition * 65535 / 100);
}

// A key of the dial pad typed on the keyboard (the main block or the number pad), without a
// shortcut modifier.
bool isDialPadKey(const QKeyEvent& key)
{
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString typed = key.text();
    return typed.size() == 1 && QStringView(u"0123456789*#").contains(typed.front());
}

} // namespace

CRudeZudizDlg::CRudeZudizDlg(VoipConfig& config, VoipLangText& texts)
    : CRudeZudizDlg(config, texts, Options())
{}

CRudeZudizDlg::CRudeZudizDlg(VoipConfig& config, VoipLangText& texts, Options options)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_config(config)
    , m_texts(texts)
    , m_options(std::move(options))
    , m_ownWorker(m_options.accountWorker ? nullptr : std::make_unique<AccountWorker>())
    , m_worker(m_options.accountWorker ? *m_options.accountWorker : *m_ownWorker)
{
    setObjectName(QStringLiteral("mainWindow"));
    // The mixer and the engine's device watcher share one libpulse thread.
    const std::shared_ptr<PulseThread> pulse = m_options.mixerBackend ? nullptr : PulseThread::start();
    VoipEngine::Options engineOptions = m_options.engine;
    if (!engineOptions.soundServerThread)
        engineOptions.soundServerThread = pulse;
    m_engine = std::make_unique<VoipEngine>(
        this, [this](const char* key) { return m_texts.getText(key); }, std::move(engineOptions));
    m_mixer = std::make_unique<AudioMixer>(this, m_options.mixerBackend ? m_options.mixerBackend
                                                                        : createSystemMixerBackend(pulse));

    m_callTimer.setInterval(callTimerMs);
    m_callTimer.setTimerType(Qt::PreciseTimer); // each tick is aimed just past a second's edge
    m_creditTimer.setInterval(creditTimerMs);
    m_levelTimer.setInterval(levelTimerMs);
    m_incomingTimer.setInterval(incomingTimerMs);
    m_incomingTimer.setSingleShot(true);
    m_hangupTextTimer.setInterval(hangupTextMs);
    m_hangupTextTimer.setSingleShot(true);
    connect(&m_callTimer, &QTimer::timeout, this, &CRudeZudizDlg::onCallTimer);
    connect(&m_creditTimer, &QTimer::timeout, this, &CRudeZudizDlg::onCreditTimer);
    connect(&m_levelTimer, &QTimer::timeout, this, &CRudeZudizDlg::onLevelTimer);
    connect(&m_incomingTimer, &QTimer::timeout, this, &CRudeZudizDlg::onIncomingTimer);
    connect(&m_hangupTextTimer, &QTimer::timeout, this, &CRudeZudizDlg::updateControls);

    buildControls();
    connect(m_callButton, &QPushButton::clicked, this, &CRudeZudizDlg::onCall);
    connect(m_hangupButton, &QPushButton::clicked, this, &CRudeZudizDlg::onHangup);
    connect(m_clearButton, &QPushButton::clicked, this, &CRudeZudizDlg::onClear);
    connect(m_speakerSlider, &QSlider::valueChanged, this, &CRudeZudizDlg::onSpeakerSlider);
    connect(m_micSlider, &QSlider::valueChanged, this, &CRudeZudizDlg::onMicSlider);
    connect(m_boostCheck, &QCheckBox::clicked, this, &CRudeZudizDlg::onBoost);
    connect(m_echoCheck, &QCheckBox::clicked, this, &CRudeZudizDlg::onEchoTest);
    connect(m_settingsButton, &QPushButton::clicked, this, &CRudeZudizDlg::onSettings);
    connect(m_speedDialButton, &QPushButton::clicked, this,
            [this] { onAccountPage("/rychle_kontakty.html?id=%s"); });
    connect(m_smsButton, &QPushButton::clicked, this, [this] { onAccountPage("/sluzby_z_webu.html?id=%s"); });
    connect(m_callReportButton, &QPushButton::clicked, this, [this] { onAccountPage("/hovory.html?id=%s"); });

    createNotifier();

    // Return, and the dial-pad keys during a call, are taken before any control of this window
    // sees them.
    qApp->installEventFilter(this);
}

CRudeZudizDlg::~CRudeZudizDlg()
{
    m_alive = false;
    // Requests of a closed window are of no use to anyone.
    for (const AccountPurpose purpose :
         {AccountPurpose::CallCheck, AccountPurpose::Credit, AccountPurpose::WebSession})
        m_worker.cancel(purpose);
    qApp->removeEventFilter(this);
    m_levelsWanted = false;
    m_levelTimer.stop();
    m_incomingDlg.reset();
    removeTrayIcon();
    m_mixer->close();
    // The engine goes first of all: once it is gone no thread reports to this window any more.
    m_engine.reset();
    m_mixer.reset();
}

int CRudeZudizDlg::exec()
{
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
}

QString CRudeZudizDlg::text(const char* key) const
{
    return m_texts.getText(key);
}

bool CRudeZudizDlg::initDialog()
{
    try {
        initSteps();
        WindowPlacement(m_options.placementFile).restore(*this);
        logInfo(u"OnInitDialog OK");
        return true;
    } catch (const Exception& e) {
        showError(m_texts, text("IDS_ERROR_APPINIT"), e.message());
        removeTrayIcon();
        QDialog::done(QDialog::Rejected);
        return false;
    }
}

void CRudeZudizDlg::initSteps()
{
    setWindowTitle(
        formatText(text("IDS_VOIPDLG_CAPTION"), QString::fromLatin1(BuildSettings::programVersion)));
    m_boostCheck->setText(text("IDS_BOOST_TITLE"));
    m_echoCheck->setText(text("IDS_ECHO_TITLE"));
    m_settingsButton->setText(text("IDS_SETUP_TITLE"));
    // Drawn for every size and density the desktop asks for.
    setWindowIcon(imageIcon(Image::Logo));

    m_statusLabel->setBorder();
    m_statusLabel->setTextColor(Qt::black);
    m_statusLabel->setBkColor(QColor(236, 236, 255));
    setButtonTexts({{m_speedDialButton, text("IDS_LINK_SPEED_DIAL")},
                    {m_smsButton, text("IDS_LINK_SEND_SMS")},
                    {m_callReportButton, text("IDS_LINK_CALL_REPORT")}});
    setDialPadFont();

    const SipAccount& account = m_config.sipAccount();
    try {
        m_engine->init(account.domain);
    } catch (const Exception& e) {
        throw Exception(text("IDS_ERROR_SIP_INIT"), e.message());
    }
    m_engine->setEchoTest(false);

    initMixer();
    readMixerValues();
    fillContacts();

    m_registrationLabel->setText(text("IDS_REGISTRATION_PROCESS"));
    try {
        m_engine->registerSIPAccount(account.domain, account.realm, account.userName, account.password);
    } catch (const Exception& e) {
        throw Exception(text("IDS_ERROR_REGISTRATION"), e.message());
    }
    m_ownNumberLabel->setText(formatText(text("IDS_YOUR_PHONENUM"), account.shownNumber));
    showCredit();

    createTrayIcon();
    createLevelMeters();
    m_levelsWanted = true;
    updateLevelPolling();
    updateControls();
}

// The mixer follows the devices the engine uses; without one the window works without it.
void CRudeZudizDlg::initMixer()
{
    try {
        AudioDevice capture;
        AudioDevice playback;
        m_engine->getAudioDevices(capture, playback);
        m_mixer->init(capture.name, this, playback.name);
    } catch (const Exception& e) {
        showError(m_texts, text("IDS_ERROR_AUDIOMIXER_INIT"), e.message());
    }
}

void CRudeZudizDlg::readMixerValues()
{
    const QSignalBlocker speakerBlock(m_speakerSlider);
    const QSignalBlocker micBlock(m_micSlider);
    const QSignalBlocker boostBlock(m_boostCheck);
    const auto read = [this](QSlider* slider, bool available, MixerHandle mixer, quint32 control) {
        slider->setEnabled(available);
        if (!available)
            return;
        try {
            slider->setValue(sliderPosition(m_mixer->getVolumeValue(mixer, control)));
        } catch (const Exception&) {
            // Logged when raised; the slider keeps its place.
        }
    };
    read(m_speakerSlider, m_mixer->isMasterVolumeAvailable(), m_mixer->playbackMixer(),
         m_mixer->masterVolumeControlId());
    read(m_micSlider, m_mixer->isMicVolumeAvailable(), m_mixer->captureMixer(),
         m_mixer->micVolumeControlId());
    m_boostCheck->setVisible(m_mixer->isBoostAvailable());
    if (m_mixer->isBoostAvailable()) {
        try {
            m_boostCheck->setChecked(m_mixer->getMicBoost() != 0);
        } catch (const Exception&) {
        }
    }
}

void CRudeZudizDlg::fillContacts()
{
    m_numberBox->addItem(CallDisplay::separatorLine());
    for (const Contact& contact : m_config.contacts())
        m_numberBox->addItem(
            formatText(u"%s ~ %s ~ %s", contact.dialText, contact.secondText, contact.displayText));
    m_numberBox->setCurrentIndex(-1);
    m_numberBox->setEditText(QString());
}

// Where the desktop has no tray, a minimised window stays in the task bar instead.
void CRudeZudizDlg::createTrayIcon()
{
    m_tray = std::make_unique<TrayController>(*this, m_texts);
    connect(m_tray.get(), &TrayController::restoreRequested, this, &CRudeZudizDlg::restoreWindow);
    connect(m_tray.get(), &TrayController::hideRequested, this, [this] {
        if (hasTrayIcon())
            hide();
    });
    // The same question as the close box, also while the window hides in the tray.
    connect(m_tray.get(), &TrayController::quitRequested, this, &CRudeZudizDlg::askQuit);
    updateTrayState();
    m_tray->show();
}

void CRudeZudizDlg::removeTrayIcon()
{
    m_tray.reset();
}

bool CRudeZudizDlg::hasTrayIcon() const
{
    return m_tray && m_tray->isShown();
}

void CRudeZudizDlg::updateTrayState()
{
    if (!m_tray)
        return;
    if (!m_engine->isRegistered())
        m_tray->setState(TrayController::State::Unregistered);
    else if (m_engine->getCallState() == CallState::Idle)
        m_tray->setState(TrayController::State::Registered);
    else
        m_tray->setState(TrayController::State::InCall);
}

void CRudeZudizDlg::createNotifier()
{
    m_notifier = std::make_unique<DesktopNotifier>(m_options.notificationBus);
    connect(m_notifier.get(), &DesktopNotifier::answerRequested, this,
            &CRudeZudizDlg::answerFromNotification);
    connect(m_notifier.get(), &DesktopNotifier::rejectRequested, this,
            &CRudeZudizDlg::rejectFromNotification);
}

// The notification's actions do what the incoming-call window's buttons do.
void CRudeZudizDlg::answerFromNotification()
{
    if (m_engine->getCallState() != CallState::Incoming)
        return;
    if (m_incomingDlg)
        m_incomingDlg->onAnswer();
    else
        m_engine->answerCall();
}

void CRudeZudizDlg::rejectFromNotification()
{
    if (m_engine->getCallState() != CallState::Incoming)
        return;
    m_ringing = false; // turned away, not missed
    if (m_incomingDlg)
        m_incomingDlg->onReject();
    else
        m_engine->hangupCall();
}

void CRudeZudizDlg::restoreWindow()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
        modal->raise();
        modal->activateWindow();
    }
}

void CRudeZudizDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    updateLevelPolling();
    if (isMinimized() && hasTrayIcon())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

void CRudeZudizDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    updateLevelPolling();
}

void CRudeZudizDlg::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    updateLevelPolling();
}

// The levels are asked for only while they can move (a call or the echo test) and someone can
// see them (not hidden, not minimised), so that an idle program sleeps. The meters sink to rest
// by themselves after the last level.
void CRudeZudizDlg::updateLevelPolling()
{
    const bool wanted = m_levelsWanted && m_engine &&
                        (m_engine->getCallState() != CallState::Idle || m_engine->isEchoTest()) &&
                        isVisible() && !isMinimized();
    if (wanted && !m_levelTimer.isActive())
        m_levelTimer.start();
    else if (!wanted)
        m_levelTimer.stop();
}

void CRudeZudizDlg::onLevelTimer()
{
    unsigned speaker = 0;
    unsigned microphone = 0;
    try {
        m_engine->getSignalLevelValue(speaker, microphone);
    } catch (const Exception&) {
        // Logged when raised. Silent meters rather than a frozen level that looks like sound.
        speaker = 0;
        microphone = 0;
    }
    const int micLevel = int(microphone);
    const int speakerLevel = int(speaker);
    m_micMeter->setData(std::span<const int>(&micLevel, 1), 0, 1);
    m_speakerMeter->setData(std::span<const int>(&speakerLevel, 1), 0, 1);
    updateLevelPolling(); // the call may have ended since
}

void CRudeZudizDlg::onSpeakerSlider(int position)
{
    try {
        m_mixer->setVolumeValue(m_mixer->playbackMixer(), m_mixer->masterVolumeControlId(),
                                mixerValue(position));
    } catch (const Exception&) {
        // Logged when raised; the next move tries again.
    }
}

void CRudeZudizDlg::onMicSlider(int position)
{
    try {
        m_mixer->setVolumeValue(m_mixer->captureMixer(), m_mixer->micVolumeControlId(), mixerValue(position));
    } catch (const Exception&) {
    }
}

void CRudeZudizDlg::onBoost(bool checked)
{
    try {
        m_mixer->setMicBoost(checked ? 1 : 0);
    } catch (const Exception& e) {
        showError(m_texts, text("IDS_BOOST_ERROR"), e.message());
    }
}

void CRudeZudizDlg::onEchoTest(bool checked)
{
    m_engine->setEchoTest(checked);
    updateLevelPolling();
}

void CRudeZudizDlg::onMasterVolumeChanged(quint32 value)
{
    if (!m_alive)
        return;
    const QSignalBlocker block(m_speakerSlider);
    m_speakerSlider->setValue(sliderPosition(value));
}

void CRudeZudizDlg::onMicVolumeChanged(quint32 value)
{
    if (!m_alive)
        return;
    const QSignalBlocker block(m_micSlider);
    m_micSlider->setValue(sliderPosition(value));
}

void CRudeZudizDlg::onMicBoostChanged(qint32 on)
{
    if (!m_alive)
        return;
    const QSignalBlocker block(m_boostCheck);
    m_boostCheck->setChecked(on != 0);
}

void CRudeZudizDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
    askQuit();
}

void CRudeZudizDlg::askQuit()
{
    if (QueryMessageBox::ask(this, text("IDS_QUIT_APP"), m_texts))
        quit();
}

void CRudeZudizDlg::quit()
{
    WindowPlacement(m_options.placementFile).save(*this);
    removeTrayIcon();
    QDialog::done(QDialog::Accepted);
}

bool CRudeZudizDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool ours = widget && (widget == this || isAncestorOf(widget));
        if (ours && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            m_callButton->isEnabled()) {
            onCall();
            return true;
        }
        if (ours && isDialPadKey(*key) && m_engine->getCallState() != CallState::Idle) {
            onDialKey(key->text().front());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
