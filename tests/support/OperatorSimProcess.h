#pragma once

#include "support/TestProcess.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

// The operator simulator's account service on a free loopback port, for one test: started in
// the constructor, stopped in the destructor.
class OperatorSimProcess
{
public:
    OperatorSimProcess(const QString& program, const QString& dataFile, const QString& reportsFolder)
        : m_process(std::make_unique<TestProcess>(
              program, QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                   dataFile, QStringLiteral("--reports"), reportsFolder}))
    {
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        if (m_process->waitUntil(
                [&] { return listening.match(QString::fromUtf8(m_process->output())).hasMatch(); },
                std::chrono::seconds(10)))
            m_baseUrl = listening.match(QString::fromUtf8(m_process->output())).captured(1);
    }

    bool isListening() const { return !m_baseUrl.isEmpty(); }
    const QString& baseUrl() const { return m_baseUrl; }
    QByteArray output() { return m_process->output(); }

    // How many requests of an action ("auth", "call", "websession", "log") the service answered.
    int requestCount(const QString& action)
    {
        // The service flushes each log line as it answers; give the pipe a moment to deliver it.
        m_process->waitUntil([] { return false; }, std::chrono::milliseconds(150));
        return QString::fromUtf8(m_process->output()).count(QStringLiteral(" action=") + action + u' ');
    }

private:
    std::unique_ptr<TestProcess> m_process;
    QString m_baseUrl;
};
