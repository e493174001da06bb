#include "ui/desktop/TrayController.h"

#include "app/VoipLangText.h"
#include "ui/controls/Images.h"

#include <QAction>
#include <QWidget>

namespace {

// The tip of the tray icon, followed by the state on a line of its own.
constexpr const char* trayTip = "RudeZudiz";

} // namespace

TrayController::TrayController(QWidget& window, const VoipLangText& texts, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_texts(texts)
    , m_icon(std::make_unique<QSystemTrayIcon>())
{
    m_menu.setObjectName(QStringLiteral("trayMenu"));
    m_open = m_menu.addAction(m_texts.getText("IDS_TRAY_OPEN"));
    m_open->setObjectName(QStringLiteral("trayOpen"));
    m_menu.addSeparator();
    m_quit = m_menu.addAction(m_texts.getText("IDS_TRAY_QUIT"));
    m_quit->setObjectName(QStringLiteral("trayQuit"));
    connect(m_open, &QAction::triggered, this, &TrayController::restoreRequested);
    // Queued: the question must not open inside the menu's own event handling.
    connect(m_quit, &QAction::triggered, this, &TrayController::quitRequested, Qt::QueuedConnection);

    m_icon->setContextMenu(&m_menu);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &TrayController::activate);
    refresh();
}

TrayController::~TrayController()
{
    m_icon->hide();
}

bool TrayController::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_icon->show();
    return true;
}

bool TrayController::isShown() const
{
    return m_icon->isVisible();
}

void TrayController::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    refresh();
}

QString TrayController::toolTip() const
{
    const char* key = "IDS_TRAY_UNREGISTERED";
    if (m_state == State::Registered)
        key = "IDS_TRAY_REGISTERED";
    else if (m_state == State::InCall)
        key = "IDS_TRAY_IN_CALL";
    return QString::fromLatin1(trayTip) + u'\n' + m_texts.getText(key);
}

QIcon TrayController::icon() const
{
    switch (m_state) {
    case State::Unregistered:
        return imageIcon(Image::TrayOffline);
    case State::Registered:
        return imageIcon(Image::Logo);
    case State::InCall:
        return imageIcon(Image::TrayCall);
    }
    return imageIcon(Image::Logo);
}

void TrayController::refresh()
{
    m_icon->setIcon(icon());
    m_icon->setToolTip(toolTip());
}

void TrayController::activate(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        // A click toggles: a window in sight goes to the tray, any other comes back.
        if (m_window.isVisible() && !m_window.isMinimized())
            emit hideRequested();
        else
            emit restoreRequested();
        break;
    case QSystemTrayIcon::DoubleClick:
        // Some trays report a double click after its first click's Trigger: always end shown.
        emit restoreRequested();
        break;
    default:
        break;
    }
}
