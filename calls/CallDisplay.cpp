/*
 * Turns raw call data into display text, language keys, a cost and timer values. The functions
 * keep no state, and those that choose a message return its key, so the caller looks up the words.
 * The two tick functions must get both ticks from the same millisecond clock.
 */
#include "calls/CallDisplay.h"

#include "engine/VoipEngineListener.h"

#include <cmath>

namespace CallDisplay {

QString separatorLine()
{
    return QString(76, u'-');
}

QString cleanNumber(const QString& text)
{
    QString cleaned = text;
    cleaned.remove(u' ');
    cleaned.remove(u'-');
    return cleaned;
}

QString callerOf(const QString& remoteInfo)
{
    const qsizetype at = remoteInfo.indexOf(u'@');
    if (at < 0)
        return remoteInfo;
    return remoteInfo.left(at) + u'>';
}

const char* qualityKey(int roundTripMs)
{
    // Each bound belongs to the next worse grade: exactly 50 ms is already good.
    if (roundTripMs < 50)
        return "IDS_QUALITY_EXCELENT";
    if (roundTripMs < 200)
        return "IDS_QUALITY_GOOD";
    if (roundTripMs < 500)
        return "IDS_QUALITY_WORSE";
    return "IDS_QUALITY_BAD";
}

const char* failureKey(int statusCode)
{
    switch (statusCode) {
    case 486: // Busy Here
    case 600: // Busy Everywhere
        return "IDS_CALL_BUSY";
    case 404: // Not Found
    case 484: // Address Incomplete
    case 604: // Does Not Exist Anywhere
        return "IDS_CALL_NOT_FOUND";
    case 603: // Decline
        return "IDS_CALL_DECLINED";
    case 408: // Request Timeout
    case 410: // Gone
    case 480: // Temporarily Unavailable
        return "IDS_CALL_UNAVAILABLE";
    default:
        return "IDS_CALL_FAILED";
    }
}

const char* secureConnectionKey(int statusCode)
{
    switch (statusCode) {
    case VoipEngineListener::serverCertificateRefused:
        return "IDS_TLS_CERTIFICATE_ERROR";
    case VoipEngineListener::secureConnectionFailed:
        return "IDS_TLS_CONNECTION_ERROR";
    default:
        return nullptr;
    }
}

double estimatedCost(std::uint32_t seconds, const CallInfo& callInfo)
{
    // Past the first interval the whole call is counted in next-interval steps, not just the rest.
    const std::int64_t interval = std::int64_t(seconds) <= std::int64_t(callInfo.firstInterval)
                                      ? callInfo.firstInterval
                                      : callInfo.nextInterval;
    const double step = interval > 0 ? double(interval) : 1.0;
    // A started step counts in full: 61 seconds in steps of 60 make 2 steps, so two minutes'
    // price.
    return std::ceil(double(seconds) / step) * (callInfo.pricePerMinute / 60.0) * step;
}

std::uint32_t elapsedSeconds(std::uint32_t startTick, std::uint32_t nowTick)
{
    // Unsigned subtraction survives one wrap of the clock: from 4294967000 to 704 is 1000 ms, so
    // 1.
    return (nowTick - startTick) / 1000u;
}

int msToNextTick(std::uint32_t startTick, std::uint32_t nowTick, std::uint32_t periodMs)
{
    // Past the edge by a little, so that a tick a few milliseconds early still shows the new second.
    constexpr int pastTheEdgeMs = 10;
    const std::uint32_t period = periodMs > 0 ? periodMs : 1;
    // With a period of 1000, 2300 ms elapsed gives 700 + 10; exactly on an edge gives a full 1010,
    // never zero.
    return int(period - (nowTick - startTick) % period) + pastTheEdgeMs;
}

} // namespace CallDisplay
