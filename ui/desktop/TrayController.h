#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

class QAction;
class QWidget;
class VoipLangText;

// The main window's tray icon: a click (what StatusNotifierItem trays report) or a double click
// brings the window back, a click on the shown window hides it to the tray; its menu opens the
// window or quits; its picture and tooltip follow the registration and the call.
//
// The controller works without a tray too (the offscreen platform, stock GNOME): it then shows no
// icon and the window minimises to the task bar instead.
class TrayController : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Unregistered,
        Registered,
        InCall,
    };

    TrayController(QWidget& window, const VoipLangText& texts, QObject* parent = nullptr);
    ~TrayController() override;

    // Puts the icon into the tray where the desktop has one; false where it has none.
    bool show();
    bool isShown() const;

    void setState(State state);
    State state() const { return m_state; }
    QString toolTip() const;
    QIcon icon() const;

    // What a click on the icon does (the tray's activated signal arrives here).
    void activate(QSystemTrayIcon::ActivationReason reason);

    QAction* openAction() const { return m_open; }
    QAction* quitAction() const { return m_quit; }

signals:
    void restoreRequested();
    void hideRequested();
    // The window decides whether to ask first.
    void quitRequested();

private:
    void refresh();

    QWidget& m_window;
    const VoipLangText& m_texts;
    State m_state = State::Unregistered;
    QMenu m_menu;
    QAction* m_open = nullptr;
    QAction* m_quit = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
