/*
 * Times how long a freshly started process takes to end after SIGTERM. The constructor registers
 * one far end that serves all runs; each measureOnce() starts the process with the environment
 * from programEnvironment(), waits for its "ready" line, pauses the SIP server if the case asks
 * for it, signals and times the exit. The far end must have registered (isReady()) before an
 * in-call case runs, since measureOnce() uses its engine unchecked.
 */
#include "ProgramEnd.h"

#include "support/OperatorWorld.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <csignal>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr auto readyWait = 60s;
constexpr auto endWait = 15s;

} // namespace

ProgramEnd::ProgramEnd(TestWorld& world, QString program)
    : m_world(world)
    , m_program(std::move(program))
{
    m_farEnd.engine = registeredEngine(
        m_farEnd, world.sip().domain(),
        {QString::fromLatin1(OperatorWorld::farEnd), QString::fromLatin1(OperatorWorld::farEndPassword)});
}

QProcessEnvironment ProgramEnd::programEnvironment() const
{
    // The world's sound server and session bus (with the keyring) are in this process's environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These replace the inherited values. The folders live in m_dir, so all runs of one ProgramEnd
    // share them, and what one run leaves there the next one finds.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CONFIG_HOME"}) {
        const QString folder = m_dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QString::fromLatin1(name), folder);
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

std::optional<double> ProgramEnd::measureOnce(const Case& c)
{
    QStringList arguments{QStringLiteral("--program"), m_world.simulator().baseUrl(),
                          QString::fromLatin1(OperatorWorld::pin)};
    if (c.inCall)
        arguments << QString::fromLatin1(OperatorWorld::farEnd);
    // Marked before the program starts, so that a "disconnected" from an earlier run cannot
    // satisfy the waits below.
    const std::size_t farEndFrom = m_farEnd.count();
    TestProcess program(m_program, arguments, programEnvironment());
    if (!program.waitUntil([&] { return program.output().contains("ready\n"); }, readyWait)) {
        std::fprintf(stderr, "%s: the program did not get ready:\n%s\n", c.name,
                     program.output().right(2000).constData());
        return std::nullopt;
    }
    if (c.serverStopped)
        m_world.sip().pause();
    // Started after the pause, which therefore does not count. 1,234,000,000 ns come out as 1234
    // ms.
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const std::optional<int> status = program.waitForExit(endWait);
    const double ms = double(sinceSignal.nsecsElapsed()) / 1e6;
    // Comes before every return below, so that a failed run does not leave the server stopped for
    // the next one.
    if (c.serverStopped)
        m_world.sip().resume(); // what was sent meanwhile arrives now
    // The far end is free for the next run: the program's BYE, or its own hang-up.
    if (c.inCall && !m_farEnd.waitFor(QStringLiteral("disconnected"), 5s, farEndFrom)) {
        m_farEnd.engine->hangupCall();
        m_farEnd.waitFor(QStringLiteral("disconnected"), 5s, farEndFrom);
    }
    // An empty optional also differs from 0, so a run without an exit status fails here just like
    // one that ended with status 1.
    if (status != 0) {
        std::fprintf(stderr, "%s: the program did not end with status 0 within %lld s:\n%s\n", c.name,
                     static_cast<long long>(endWait.count()), program.output().right(2000).constData());
        return std::nullopt;
    }
    return ms;
}
