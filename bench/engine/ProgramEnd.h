#pragma once

#include "BenchEngines.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <optional>

class TestWorld;

// The time from SIGTERM to the end of the whole program, run as its own process (ProgramHost)
// against the operator of `world` (an OperatorWorld's plan with a keyring): logged in with its
// stored PIN, registered, idle or in a call with a far end that answers, with the SIP server
// live or stopped (SIGSTOP) when the signal comes.
class ProgramEnd
{
public:
    struct Case
    {
        const char* name;
        bool inCall;
        bool serverStopped;
    };

    // `program`: this benchmark's own executable, which runs the program when asked to.
    ProgramEnd(TestWorld& world, QString program);

    // Whether the far end registered.
    bool isReady() const { return m_farEnd.engine != nullptr; }
    // Milliseconds from SIGTERM to the process's end with status 0; nullopt for a failed run.
    std::optional<double> measureOnce(const Case& c);

private:
    QProcessEnvironment programEnvironment() const;

    TestWorld& m_world;
    QString m_program;
    QTemporaryDir m_dir; // the program's runtime, temp and settings folders
    AnsweringListener m_farEnd;
};
