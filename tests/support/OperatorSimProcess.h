#pragma once

#include "support/TestProcess.h"

#include <QString>
#include <QStringList>
#include <memory>

// The operator simulator's account service (kavren-operator-sim) on a loopback port, for one
// test: started in the constructor, stopped in the destructor.
class OperatorSimProcess
{
public:
    struct Options
    {
        QString program; // kavren-operator-sim
        QString dataFile;
        QString reportsFolder;
        QString sipDomain;     // replaces the accounts' domain (empty: the data file's)
        QStringList arguments; // further switches, e.g. {"--slow", "auth:0:1"}
    };

    OperatorSimProcess(const QString& program, const QString& dataFile, const QString& reportsFolder);
    OperatorSimProcess(Options options, StartMode mode);

    // Waits until the service listens (after StartMode::Launch); true when it does.
    bool waitUntilReady();
    bool isListening() const { return !m_baseUrl.isEmpty(); }
    // "http://127.0.0.1:PORT"; it stays the same over stop() and restart().
    const QString& baseUrl() const { return m_baseUrl; }
    const Options& options() const { return m_options; }
    QByteArray output() { return m_process ? m_process->output() : QByteArray(); }

    // How many requests of an action ("auth", "call", "websession", "log") reached the service,
    // counted by the service as they arrive (before it answers them); -1 when it cannot be asked.
    int requestCount(const QString& action) const;

    // The service goes away (a test of an unreachable service) …
    void stop();
    // … and comes back on its old address with the data it started with.
    bool restart();

private:
    void launch(const QString& port);

    Options m_options;
    std::unique_ptr<TestProcess> m_process;
    QString m_baseUrl;
};
