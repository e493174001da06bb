#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The tariff of one outgoing call, as the account service quoted it before the call.
struct CallInfo
{
    double firstValue = 0;
    double pricePerMinute = 0;
    std::int32_t firstInterval = 0; // billing step (s) while the call is not longer than this
    std::int32_t nextInterval = 0;  // billing step (s) afterwards
    QString callText;               // shown before the price
    QString lastText;
};

// Reads a callinfo line "firstValue;price;firstInterval;nextInterval;callText;lastText";
// anything but exactly six fields throws the callinfo format message.
CallInfo parseCallInfoLine(const QByteArray& line);
