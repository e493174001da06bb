#pragma once

#include <QObject>
#include <QString>

// Tells when the machine's network became usable again or moved to another medium (Wi-Fi to
// Ethernet): the moment a registration made over the old path may be lost. Fed by the system's
// network information where a backend is available (NetworkManager, GLib); without one it stays
// silent. networkChanged() is the one input, so tests drive it directly.
class NetworkChangeWatch final : public QObject
{
    Q_OBJECT

public:
    // Listens to the system's network information when `useSystem` and a backend loads.
    explicit NetworkChangeWatch(bool useSystem = true, QObject* parent = nullptr);

    bool hasBackend() const { return m_hasBackend; }

    // What the system reports: whether the network reaches beyond this machine, and through
    // which medium.
    void networkChanged(bool reachable, const QString& medium);

signals:
    // The network is usable and differs from before: register again.
    void changed();

private:
    void readSystem();

    bool m_hasBackend = false;
    bool m_reachable = true;
    QString m_medium;
};
