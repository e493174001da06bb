#pragma once

#include "BenchEngines.h"

#include <QString>
#include <chrono>

class KamailioServer;

// What a registered, idle engine and its registrar send each other, with the check of the binding
// and with the keep-alives alone, side by side over one window: each engine registers with a
// registrar of its own, so that one capture on loopback tells their packets apart by the
// registrar's port.
class IdleTraffic
{
public:
    struct Side
    {
        int packets = 0;
        qint64 bytes = 0;  // IP packets, headers included
        int registers = 0; // renewals that fell into the window
        int checks = 0;    // OPTIONS sent or relayed
    };
    struct Figures
    {
        Side checked;
        Side keepAlivesOnly;
        double windowSeconds = 0; // as measured
        bool valid = false;
    };

    // `checked` and `unchecked` each serve `account`; the check runs every `checkPeriod`.
    IdleTraffic(KamailioServer& checked, KamailioServer& unchecked, BenchAccount account,
                std::chrono::milliseconds checkPeriod);

    Figures measure(std::chrono::seconds window) const;

private:
    KamailioServer& m_checked;
    KamailioServer& m_unchecked;
    BenchAccount m_account;
    std::chrono::milliseconds m_checkPeriod;
};
