#pragma once

#include <QByteArray>
#include <QString>

// The SIP stack's strings (UTF-8, null for none), copied at once: they go stale with the stack's
// next call.
inline QString fromStack(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

inline QByteArray stackCopy(const char* text)
{
    return text ? QByteArray(text) : QByteArray();
}
