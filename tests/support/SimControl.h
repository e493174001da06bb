#pragma once

#include "account/HttpInet.h"
#include "app/Exception.h"

#include <QString>

// Switches of the operator simulator's account service, for tests that need a slow service.
namespace SimControl {

// The answers of an action ("auth", "call", "websession", "log") start after delayMs and then
// trickle at dripBytesPerSecond (0: at once). True when the simulator took it.
inline bool setSlow(const QString& baseUrl, const QString& action, int delayMs, int dripBytesPerSecond)
{
    try {
        HttpInet http;
        http.open(QStringLiteral("%1/sim/slow?action=%2&delay=%3&drip=%4")
                      .arg(baseUrl, action)
                      .arg(delayMs)
                      .arg(dripBytesPerSecond));
        http.sendRequest(QStringLiteral("GET"));
        return http.getRespondLine(16, false).value_or(QByteArray()) == "OK";
    } catch (const Exception&) {
        return false;
    }
}

// How many requests of an action reached the simulator so far (counted when they arrive); -1
// when it cannot be asked.
inline int arrivals(const QString& baseUrl, const QString& action)
{
    try {
        HttpInet http;
        http.open(QStringLiteral("%1/sim/arrivals?action=%2").arg(baseUrl, action));
        http.sendRequest(QStringLiteral("GET"));
        return http.getRespondLine(16, false).value_or(QByteArray("-1")).toInt();
    } catch (const Exception&) {
        return -1;
    }
}

} // namespace SimControl
