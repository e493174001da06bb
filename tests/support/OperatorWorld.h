#pragma once

#include "support/TestWorld.h"

// The operator on loopback for one test or benchmark run: a private PulseAudio with null
// devices, Kamailio with the customer's account, a far-end account and a reference account, and
// the operator simulator (kavren-operator-sim, path given) with the customer's account, a price
// for the "420" numbers and a refused number. Everything stops with the object.
class OperatorWorld : public TestWorld
{
public:
    static constexpr const char* pin = "1234567890";
    static constexpr const char* strangerPin = "1234567891"; // an account the SIP server refuses
    static constexpr const char* customer = "420910000001";
    static constexpr const char* farEnd = "420910000002";
    static constexpr const char* farEndPassword = "peer-pw";
    static constexpr const char* refusedNumber = "420910000666";
    // A SIP account of its own for a reference user agent beside the program (benchmarks).
    static constexpr const char* reference = "420910000004";
    static constexpr const char* referencePassword = "reference-pw";

    explicit OperatorWorld(const QString& simulator)
        : TestWorld(plan(simulator))
    {}

    // The world's pieces, for a test that adds some of its own to them.
    static Plan plan(const QString& simulator);

    QString simUrl() { return simulator().baseUrl(); }
    void stopSimulator() { simulator().stop(); }
    // The simulator back on its old address, with the data it started with.
    bool restartSimulator() { return simulator().restart(); }
    // How many requests of an action ("auth", "call", "websession", "log") reached the service.
    int requestCount(const QString& action) { return simulator().requestCount(action); }
};
