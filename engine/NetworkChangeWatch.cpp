/*
 * Turns the system's network reports into changed(). The constructor takes the present state as a
 * silent baseline and connects both system signals to readSystem(), which reads reachability and
 * medium afresh and hands them to networkChanged(). That method compares the pair with the stored
 * one and decides whether to emit.
 */
#include "engine/NetworkChangeWatch.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkInformation>

NetworkChangeWatch::NetworkChangeWatch(bool useSystem, QObject* parent)
    : QObject(parent)
{
    // The network information needs the application object and one of its backends.
    if (!useSystem || !QCoreApplication::instance() || !QNetworkInformation::loadDefaultBackend())
        return;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return;
    m_hasBackend = true;
    m_reachable = info->reachability() != QNetworkInformation::Reachability::Disconnected;
    m_medium = QString::fromLatin1(
        QMetaEnum::fromType<QNetworkInformation::TransportMedium>().valueToKey(int(info->transportMedium())));
    logInfo(u"[NetworkChangeWatch] Network information from %s", info->backendName());
    // One switch may raise both signals. If the first reading already saw both new values, the
    // second finds no difference and stays silent.
    connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkChangeWatch::readSystem);
    connect(info, &QNetworkInformation::transportMediumChanged, this, &NetworkChangeWatch::readSystem);
}

void NetworkChangeWatch::readSystem()
{
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return;
    const auto reachability = info->reachability();
    // Unknown counts as usable: trying once more costs one REGISTER.
    const bool reachable = reachability != QNetworkInformation::Reachability::Disconnected &&
                           reachability != QNetworkInformation::Reachability::Local;
    networkChanged(reachable,
                   QString::fromLatin1(QMetaEnum::fromType<QNetworkInformation::TransportMedium>().valueToKey(
                       int(info->transportMedium()))));
}

void NetworkChangeWatch::networkChanged(bool reachable, const QString& medium)
{
    // Compared before the members are overwritten. The new pair is stored on a loss too, so a
    // return to the same medium counts as a change: usable on Ethernet, lost, then usable on
    // Ethernet again emits once, at the return.
    const bool differs = reachable != m_reachable || medium != m_medium;
    m_reachable = reachable;
    m_medium = medium;
    if (!differs)
        return;
    logInfo(u"[NetworkChangeWatch] Network %s (%s)",
            reachable ? QStringLiteral("usable") : QStringLiteral("lost"), medium);
    if (reachable)
        emit changed();
}
