#pragma once

#include <QString>

// Receiver of the link probe's round-trip times; called on the probe thread.
class PingThreadListener
{
public:
    virtual void onPingReply(const QString& host, int roundTripMs) = 0;

protected:
    ~PingThreadListener() = default;
};
