/*
 * Runs the main window from construction to quit and draws the call model into its widgets. The
 * constructor creates the engine and the mixer and connects the controls and timers; initDialog
 * must then succeed before exec is called, since it initialises the engine, reads the mixer,
 * starts the registration and creates the tray icon and meters. Events change m_panel, and
 * render() then combines the model's view with the engine's present state. Minimising, closing and
 * the tray's commands end either in a hidden window or in askQuit(), and quit() ends exec's loop.
 */
#include "ui/windows/CRudeZudizDlg.h"

#include "BuildSettings.h"
#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "audio/AudioMixer.h"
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

// A key of the dial pad typed on the keyboard (the main block or the number pad), without a
// shortcut modifier.
bool isDialPadKey(const QKeyEvent& key)
{
    // Shift and the keypad flag are left out of the mask on purpose: many layouts need Shift for *
    // and #, and keys of the number pad carry the keypad flag.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString typed = key.text();
    // Arrows and other keys without text give an empty string, so the size test must come before
    // front(). "5" passes, "a" does not.
    return typed.size() == 1 && QStringView(u"0123456789*#").contains(typed.front());
}

// The last return also serves a presence value that the switch does not name, so the tray then
// shows the unregistered state.
TrayController::State trayState(CallPanel::Presence presence)
{
    switch (presence) {
    case CallPanel::Presence::Registered:
        return TrayController::State::Registered;
    case CallPanel::Presence::InCall:
        return TrayController::State::InCall;
    case CallPanel::Presence::Unregistered:
        break;
    }
    return TrayController::State::Unregistered;
}

} // namespace

// The initialisers rely on the members' order in the class: m_options is filled before the worker
// is chosen from it, and m_ownWorker exists before m_worker is bound to it. A caller's worker is
// only borrowed and must outlive the window.
CRudeZudizDlg::CRudeZudizDlg(VoipConfig& config, VoipLangText& texts, Options options)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_config(config)
    , m_texts(texts)
    , m_options(std::move(options))
    , m_ownWorker(m_options.accountWorker ? nullptr : std::make_unique<AccountWorker>())
    , m_worker(m_options.accountWorker ? *m_options.accountWorker : *m_ownWorker)
    , m_panel([this](const char* key) { return m_texts.getText(key); },
              CallPanel::Options{m_options.timers.deviceNotice})
{
    setObjectName(QStringLiteral("mainWindow"));
    // Made here because both report to this window; the sound server they share comes with the
    // options (the application object's).
    Q_ASSERT(m_options.mixerBackend);
    m_engine = std::make_unique<VoipEngine>(
        this, [this](const char* key) { return m_texts.getText(key); }, m_options.engine);
    m_mixer = std::make_unique<AudioMixer>(this, m_options.mixerBackend);

    const Timers& timers = m_options.timers;
    m_callTimer.setInterval(timers.call);
    m_callTimer.setTimerType(Qt::PreciseTimer); // each tick is aimed just past a second's edge
    m_creditTimer.setInterval(timers.credit);
    m_levelTimer.setInterval(timers.level);
    m_incomingTimer.setInterval(timers.incoming);
    // Starting a single-shot timer again restarts its wait. A call that comes in and ends within
    // the 50 ms therefore gets one tick, not two.
    m_incomingTimer.setSingleShot(true);
    m_hangupTextTimer.setInterval(timers.hangupText);
    m_hangupTextTimer.setSingleShot(true);
    connect(&m_callTimer, &QTimer::timeout, this, &CRudeZudizDlg::onCallTimer);
    // During a call and once after it; a failed refresh keeps the last credit and tries again.
    connect(&m_creditTimer, &QTimer::timeout, this, &CRudeZudizDlg::refreshCredit);
    connect(&m_levelTimer, &QTimer::timeout, this, &CRudeZudizDlg::onLevelTimer);
    connect(&m_incomingTimer, &QTimer::timeout, this, &CRudeZudizDlg::onIncomingTimer);
    connect(&m_hangupTextTimer, &QTimer::timeout, this, &CRudeZudizDlg::onHangupTextTimer);

    // The control pointers are null until this call, so every connect to a control has to follow
    // it.
    buildControls();
    connect(m_callButton, &QPushButton::clicked, this, &CRudeZudizDlg::onCall);
    connect(m_hangupButton, &QPushButton::clicked, this, &CRudeZudizDlg::onHangup);
    connect(m_clearButton, &QPushButton::clicked, this, &CRudeZudizDlg::onClear);
    connect(m_speakerSlider, &QSlider::valueChanged, this, &CRudeZudizDlg::onSpeakerSlider);
    connect(m_micSlider, &QSlider::valueChanged, this, &CRudeZudizDlg::onMicSlider);
    // The check boxes use clicked, which setChecked() from code does not emit. The sliders'
    // valueChanged is emitted for changes made by code too.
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

// The teardown order matters: first the sources of new work are cut off, then the users of the
// engine go, then the engine, and the mixer object last. The worker may be the caller's and live
// on, so its requests for this window are cancelled explicitly.
CRudeZudizDlg::~CRudeZudizDlg()
{
    m_alive = false;
    // Requests of a closed window are of no use to anyone.
    for (const AccountPurpose purpose :
         {AccountPurpose::CallCheck, AccountPurpose::Credit, AccountPurpose::WebSession})
        m_worker.cancel(purpose);
    // Taken off before the engine is reset, because eventFilter() reads the engine's call state
    // and would otherwise follow a null pointer.
    qApp->removeEventFilter(this);
    m_levelsWanted = false;
    m_levelTimer.stop();
    // The incoming-call window holds a plain pointer to the engine, so it has to go before the
    // engine does.
    m_incomingDlg.reset();
    removeTrayIcon();
    m_mixer->close();
    // The engine goes first of all: once it is gone no thread reports to this window any more.
    m_engine.reset();
    m_mixer.reset();
}

// The loop ends on finished, which QDialog::done() emits, and done's argument becomes the result
// returned here. Call it only after initDialog() returned true: a finished emitted before the
// connection is not seen by this loop.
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
        // done() is called directly because this class overrides accept() and reject() to do
        // nothing.
        QDialog::done(QDialog::Rejected);
        return false;
    }
}

// The order of the steps counts: the engine is initialised before the account is registered, the
// mixer is set up before its values are read, and the tray icon exists before the closing render()
// sets its state. The outcome of the registration is not known at the end; it comes later as a
// queued report.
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
    // The exception is thrown again with the text for this step beside the engine's own message,
    // so the user can tell a failed start of the stack from a failed registration.
    try {
        m_engine->init(account.domain);
    } catch (const Exception& e) {
        throw Exception(text("IDS_ERROR_SIP_INIT"), e.message());
    }
    m_engine->setEchoTest(false);

    initMixer();
    readMixerValues();
    fillContacts();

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
    render();
}

void CRudeZudizDlg::fillContacts()
{
    // The separator goes in first and divides the list: rememberNumber() puts recent numbers above
    // it, the contacts stay below.
    m_numberBox->addItem(CallDisplay::separatorLine());
    for (const Contact& contact : m_config.contacts())
        m_numberBox->addItem(
            formatText(u"%s ~ %s ~ %s", contact.dialText, contact.secondText, contact.displayText));
    // QComboBox makes the first item added to an empty box the current one, so without these two
    // lines the separator would stand in the edit field at the start.
    m_numberBox->setCurrentIndex(-1);
    m_numberBox->setEditText(QString());
}

// Where the desktop has no tray, a minimised window stays in the task bar instead.
void CRudeZudizDlg::createTrayIcon()
{
    m_tray = std::make_unique<TrayController>(*this, m_texts);
    connect(m_tray.get(), &TrayController::restoreRequested, this, &CRudeZudizDlg::restoreWindow);
    connect(m_tray.get(), &TrayController::hideRequested, this, [this] {
        // Without a visible tray icon the user would have no way to bring a hidden window back.
        if (hasTrayIcon())
            hide();
    });
    // The same question as the close box, also while the window hides in the tray.
    connect(m_tray.get(), &TrayController::quitRequested, this, &CRudeZudizDlg::askQuit);
    m_tray->show();
}

void CRudeZudizDlg::removeTrayIcon()
{
    m_tray.reset();
}

bool CRudeZudizDlg::hasTrayIcon() const
{
    // The controller exists even where the desktop shows no tray, so a non-null pointer alone is
    // not enough.
    return m_tray && m_tray->isShown();
}

CallPanel::Engine CRudeZudizDlg::engineFacts() const
{
    // No codec may be selected, for which the pointer is null and the label stays empty. The facts
    // are read afresh for each drawing, so the view can be ahead of an engine event that is still
    // queued.
    const CodecInfo* codec = m_engine->getSelectedCodec();
    return {m_engine->isRegistered(), m_engine->getCallState(), codec ? codec->label : QString(),
            m_engine->isCallEncrypted()};
}

// The one place where the call model reaches the widgets.
void CRudeZudizDlg::render()
{
    // Read once, so that the view and the focus decision below work with the same call state.
    const CallPanel::Engine engine = engineFacts();
    const CallPanel::View view = m_panel.view(engine);
    // No value means that the label keeps its text, while an empty string clears it. An unchanged
    // text is not set again, which spares the label needless updates.
    const auto showText = [](QLabel* label, const std::optional<QString>& shown) {
        if (shown && label->text() != *shown)
            label->setText(*shown);
    };
    showText(m_statusLabel, view.status);
    showText(m_registrationLabel, view.registration);
    showText(m_creditLabel, view.credit);
    showText(m_linkQualityLabel, view.linkQuality);
    showText(m_callTimerLabel, view.callTimer);
    // Unlike the labels, a missing lock is not "leave as it is": it hides the symbol.
    m_lockSymbol->setVisible(view.lock.has_value());
    if (view.lock) {
        m_lockSymbol->setAccessibleName(view.lock->accessibleName);
        m_lockSymbol->setToolTip(view.lock->toolTip);
    }
    if (view.buttons) {
        m_callButton->setEnabled(view.buttons->call);
        m_hangupButton->setEnabled(view.buttons->hangup);
    }
    // The wish is asked for on the left of the && so that it is taken at each render, whatever the
    // call state. The block stands after setEnabled() because a disabled button cannot receive the
    // focus.
    if (m_panel.takeHangupFocusWish() &&
        (engine.call == CallState::Calling || engine.call == CallState::Connected))
        m_hangupButton->setFocus();
    if (m_tray)
        m_tray->setState(trayState(view.presence));
    updateLevelPolling();
}

void CRudeZudizDlg::restoreWindow()
{
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    // An open modal dialog blocks this window. Left behind it, the dialog would be hidden while
    // the window in front took no input.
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
    // The hiding waits for the next pass of the event loop, so that it does not happen in the
    // middle of the state change. By then the window may have been restored, hence the second
    // test.
    if (isMinimized() && hasTrayIcon())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

void CRudeZudizDlg::showEvent(QShowEvent* event)
{
    // The base class handles the event first, so the polling decision sees the window's new
    // visibility; hideEvent() does the same.
    QDialog::showEvent(event);
    updateLevelPolling();
}

void CRudeZudizDlg::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    updateLevelPolling();
}

void CRudeZudizDlg::closeEvent(QCloseEvent* event)
{
    // The close is refused even if the user then confirms, because the window ends through done()
    // in quit() and not through this event.
    event->ignore();
    askQuit();
}

void CRudeZudizDlg::askQuit()
{
    // The program may be told to end while the question is open.
    if (!m_ended && QueryMessageBox::ask(this, text("IDS_QUIT_APP"), m_texts) && !m_ended)
        quit();
}

void CRudeZudizDlg::endWithoutQuestion()
{
    if (!m_ended)
        quit();
}

void CRudeZudizDlg::quit()
{
    // Set before anything else, so that a further request to end finds it. The placement is saved
    // before done() hides the window.
    m_ended = true;
    WindowPlacement(m_options.placementFile).save(*this);
    removeTrayIcon();
    QDialog::done(QDialog::Accepted);
}

bool CRudeZudizDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The filter sits on the application and sees the events of every object in it; objects
        // that are not widgets give null here and pass through.
        auto* widget = qobject_cast<QWidget*>(watched);
        // isAncestorOf() is true only within the same window. Keys pressed in a dialog or in the
        // number box's open list, which are windows of their own, are therefore left alone.
        const bool ours = widget && (widget == this || isAncestorOf(widget));
        // While Call is disabled, Return is not swallowed but goes on to the control that has the
        // focus.
        if (ours && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            m_callButton->isEnabled()) {
            onCall();
            return true;
        }
        // When digits are to be typed, the event passes on and the focused control edits as usual.
        // In the other states it is consumed, so a "5" sent as a tone does not also land in the
        // number box.
        if (ours && isDialPadKey(*key) &&
            CallPanel::dialKeyPressed(m_engine->getCallState()) != CallPanel::DialAction::Type) {
            onDialKey(key->text().front());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
