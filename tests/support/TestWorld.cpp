/*
 * Collects a test's wishes in a Plan and turns them into running helper servers. The constructor
 * first launches the planned pieces and then waits for them, so in Launch mode they come up side
 * by side. Some pieces feed others: the SIP server's domain goes to the simulator and the bus
 * address to the notification server, which sets the order of several steps here. A failed start
 * shows as isReady() being false, with the details in problems().
 */
#include "support/TestWorld.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

TestWorld::Plan& TestWorld::Plan::sound(PulseAudioServer::Options options)
{
    m_sound = std::move(options);
    return *this;
}

TestWorld::Plan& TestWorld::Plan::sip(std::vector<KamailioServer::Account> accounts,
                                      KamailioServer::Options options)
{
    m_sip = std::move(accounts);
    m_sipOptions = options;
    return *this;
}

TestWorld::Plan& TestWorld::Plan::simulator(OperatorSimProcess::Options options)
{
    m_simulator = std::move(options);
    // The last simulator() call wins: data from an earlier call with a JSON object must not
    // replace the file named here.
    m_simulatorData.reset();
    return *this;
}

TestWorld::Plan& TestWorld::Plan::simulator(const QString& program, const QString& dataFile)
{
    return simulator(OperatorSimProcess::Options{program, dataFile, {}, {}, {}});
}

TestWorld::Plan& TestWorld::Plan::simulator(const QString& program, const QJsonObject& data)
{
    // This call clears m_simulatorData, so the data has to be set after it. The file's path is
    // filled in by launch(), because the world's folder does not exist while the plan is made.
    simulator(program, QString());
    m_simulatorData = data;
    return *this;
}

TestWorld::Plan& TestWorld::Plan::keyring(SecretServiceSession::Keyring keyring)
{
    m_keyring = keyring;
    return *this;
}

TestWorld::Plan& TestWorld::Plan::notifications()
{
    m_notifications = true;
    return *this;
}

TestWorld::Plan& TestWorld::Plan::demoStack(DemoStack::Options options)
{
    m_demoStack = std::move(options);
    return *this;
}

TestWorld::Plan& TestWorld::Plan::oneAfterAnother()
{
    m_mode = StartMode::Wait;
    return *this;
}

TestWorld::TestWorld(const Plan& plan)
{
    QElapsedTimer clock;
    clock.start();
    m_launchFailed = !m_dir.isValid();
    // Without a folder nothing is launched: m_ready stays false and the start time stays 0.
    if (m_launchFailed)
        return;
    launch(plan);
    m_ready = waitUntilReady();
    m_startTime = std::chrono::milliseconds(clock.elapsed());
}

TestWorld::~TestWorld()
{
    stop();
}

// The slowest piece first (Kamailio takes about half a second to answer), so that the others start
// while it does.
void TestWorld::launch(const Plan& plan)
{
    if (plan.m_demoStack)
        m_demoStack = std::make_unique<DemoStack>(*plan.m_demoStack, plan.m_mode);
    if (plan.m_sip)
        m_sip = std::make_unique<KamailioServer>(*plan.m_sip, plan.m_sipOptions, plan.m_mode);
    if (plan.m_sound)
        m_pulse = std::make_unique<PulseAudioServer>(*plan.m_sound, plan.m_mode);
    // Only noted here: waitUntilReady() creates the notification server, after the wait for its
    // bus.
    m_wantsNotifications = plan.m_notifications;
    if (plan.m_keyring || plan.m_notifications)
        m_bus = std::make_unique<SecretServiceSession>(
            plan.m_keyring.value_or(SecretServiceSession::Keyring::Absent), plan.m_mode);
    if (plan.m_simulator) {
        OperatorSimProcess::Options options = *plan.m_simulator;
        if (plan.m_simulatorData) {
            // The file is closed, and so flushed, when `data` leaves this block, before the
            // simulator is started with it.
            options.dataFile = m_dir.filePath(QStringLiteral("sim.json"));
            QFile data(options.dataFile);
            if (!data.open(QIODevice::WriteOnly) ||
                data.write(QJsonDocument(*plan.m_simulatorData).toJson()) < 0) {
                m_launchFailed = true;
                return;
            }
        }
        if (options.reportsFolder.isEmpty())
            options.reportsFolder = m_dir.filePath(QStringLiteral("reports"));
        // The SIP server was launched above, so its domain can be passed on before it answers; it
        // replaces a domain set in the plan's options.
        if (m_sip)
            options.sipDomain = m_sip->domain();
        m_simulator = std::make_unique<OperatorSimProcess>(options, plan.m_mode);
    }
}

bool TestWorld::waitUntilReady()
{
    // Every piece is waited for, so that problems() can tell all of them.
    bool ready = !m_launchFailed;
    // The wait stands left of && so that it runs even when `ready` is already false; the other way
    // round, one failure would skip the later waits.
    if (m_pulse)
        ready = m_pulse->waitUntilReady() && ready;
    if (m_bus)
        ready = m_bus->waitUntilReady() && ready;
    // The server is built from the bus address, so this step has to follow the wait for the bus.
    if (m_bus && m_wantsNotifications) {
        m_notifications = std::make_unique<FakeNotificationServer>(m_bus->busAddress());
        ready = m_notifications->isReady() && ready;
    }
    if (m_sip)
        ready = m_sip->waitUntilReady() && ready;
    if (m_simulator) {
        // Kamailio may have moved to a fresh port after a clash; the simulator follows it.
        if (m_sip && m_simulator->options().sipDomain != m_sip->domain()) {
            // The simulator gets its domain at its start, so a new one is made from a copy of the
            // options. Launch is enough, as the wait follows below.
            OperatorSimProcess::Options options = m_simulator->options();
            options.sipDomain = m_sip->domain();
            m_simulator = std::make_unique<OperatorSimProcess>(options, StartMode::Launch);
        }
        ready = m_simulator->waitUntilReady() && ready;
    }
    if (m_demoStack)
        ready = m_demoStack->waitUntilReady() && ready;
    return ready;
}

QString TestWorld::problems()
{
    QString text;
    // Both values go into one arg() call, so a "%1" inside a program's output is left as it is.
    const auto tell = [&text](const char* piece, bool ready, const QByteArray& output) {
        text += QStringLiteral("%1: %2\n")
                    .arg(QLatin1String(piece),
                         ready ? QStringLiteral("ready") : QString::fromUtf8(output.right(500)));
    };
    if (!m_dir.isValid() || m_launchFailed)
        text += QStringLiteral("the world's folder could not be written\n");
    if (m_pulse)
        tell("sound", m_pulse->isReady(), m_pulse->output());
    if (m_bus)
        tell("bus", m_bus->isReady(), m_bus->output());
    // No output is passed, so when this piece is not ready its line ends after the colon.
    if (m_notifications)
        tell("notifications", m_notifications->isReady(), {});
    if (m_sip)
        tell("sip", m_sip->isReady(), m_sip->output());
    if (m_simulator)
        tell("simulator", m_simulator->isListening(), m_simulator->output());
    if (m_demoStack)
        tell("demo stack", m_demoStack->isReady(), m_demoStack->output());
    return text;
}

// The old server is destroyed before the new one is built, so a reference taken from sip() earlier
// is no longer valid. A simulator in the world is not touched and keeps the domain it was given.
KamailioServer& TestWorld::replaceSip(const std::vector<KamailioServer::Account>& accounts,
                                      KamailioServer::Options options)
{
    m_sip.reset();
    m_sip = std::make_unique<KamailioServer>(accounts, options);
    return *m_sip;
}

// The simulator goes before the SIP server, and the notification server before the bus, so neither
// outlives the piece it depends on. Resetting an empty pointer does nothing, so the destructor may
// call this again after a test did.
void TestWorld::stop()
{
    m_demoStack.reset();
    m_simulator.reset();
    m_notifications.reset();
    m_bus.reset();
    m_pulse.reset();
    m_sip.reset();
    m_ready = false;
}
