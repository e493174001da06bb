#pragma once

#include "BenchEngines.h"

#include <QString>
#include <chrono>
#include <optional>

class KamailioServer;
class QElapsedTimer;

// How long a customer stays unreachable after the registrar restarts: the customer's engine
// registered and idle (checking its binding every `checkPeriod`), the registrar killed and started
// again at a random point of the check's cycle, and a caller trying the customer every moment
// until the customer's engine rings.
class RestartReach
{
public:
    RestartReach(KamailioServer& sip, BenchAccount customer, BenchAccount caller,
                 std::chrono::milliseconds checkPeriod);

    // Milliseconds from the registrar answering again to the customer's engine ringing; nullopt
    // when it does not ring within `limit` (or the engines do not register).
    std::optional<double> measureOnce(std::chrono::milliseconds limit) const;

private:
    // Calls the customer once: when the customer's engine rang, the milliseconds of `clock` at
    // that moment (the call is then ended).
    std::optional<double> callRings(VoipEngine& caller, RecordingListener& callerEvents,
                                    RecordingListener& customerEvents, const QElapsedTimer& clock) const;

    KamailioServer& m_sip;
    BenchAccount m_customer;
    BenchAccount m_caller;
    std::chrono::milliseconds m_checkPeriod;
};
