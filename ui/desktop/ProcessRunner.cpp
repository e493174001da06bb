/*
 * Runs a child process and turns its merged output into line signals. run() either starts the
 * child and queues announceStart(), or queues the failure through failLater(). Output then goes
 * from readOutput() through the decoder to splitLines(), which keeps an unfinished line in
 * m_pendingLine until later text or the end of the process completes it.
 */
#include "ui/desktop/ProcessRunner.h"

#include "app/SoundStreamProperties.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <utility>

ProcessRunner::ProcessRunner(QStringList command, quint32 userData)
    : m_command(std::move(command))
    , m_userData(userData)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // A child that reads its input gets end of file at once instead of waiting.
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setProcessEnvironment(childProcessEnvironment());
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ProcessRunner::readOutput);
    connect(&m_process, &QProcess::finished, this, &ProcessRunner::onProcessFinished);
}

ProcessRunner::~ProcessRunner() = default;

bool ProcessRunner::run()
{
    if (m_command.isEmpty() || m_command.first().isEmpty()) {
        failLater(ENOENT);
        return false;
    }
    m_process.start(m_command.first(), m_command.mid(1), QIODevice::ReadOnly);
    // Starting is quick (fork and exec); waiting for it tells the caller at once whether the child
    // exists, as a synchronous process creation would.
    if (!m_process.waitForStarted(-1)) {
        failLater(startErrorCode());
        return false;
    }
    QMetaObject::invokeMethod(this, &ProcessRunner::announceStart, Qt::QueuedConnection);
    return true;
}

void ProcessRunner::announceStart()
{
    // Both the queued call from run() and the first output lead here; the flag lets started out
    // once, ahead of the first line.
    if (m_startAnnounced)
        return;
    m_startAnnounced = true;
    emit started(m_process.processId(), m_userData);
}

void ProcessRunner::readOutput()
{
    announceStart();
    const QString text = m_decoder.decode(m_process.readAllStandardOutput());
    splitLines(text);
}

void ProcessRunner::splitLines(QStringView text)
{
    // Reads may cut a line anywhere: "ab\r" stays pending, then "\ncd" emits "ab" and leaves "cd"
    // pending.
    qsizetype position = 0;
    for (qsizetype lineFeed = text.indexOf(u'\n'); lineFeed >= 0; lineFeed = text.indexOf(u'\n', position)) {
        m_pendingLine += text.sliced(position, lineFeed - position);
        // A CR LF line end counts as one, also when the CR came in an earlier read.
        if (m_pendingLine.endsWith(u'\r'))
            m_pendingLine.chop(1);
        emit line(std::exchange(m_pendingLine, QString()), m_userData);
        position = lineFeed + 1;
    }
    m_pendingLine += text.sliced(position);
}

void ProcessRunner::onProcessFinished()
{
    readOutput();
    splitLines(QString(m_decoder.decode(QByteArray())));
    // Last output without a line feed still counts as a line.
    if (!m_pendingLine.isEmpty())
        emit line(std::exchange(m_pendingLine, QString()), m_userData);
    emit finished(0, m_userData);
    deleteLater();
}

void ProcessRunner::failLater(int errorCode)
{
    QMetaObject::invokeMethod(
        this,
        [this, errorCode] {
            emit finished(errorCode, m_userData);
            deleteLater();
        },
        Qt::QueuedConnection);
}

int ProcessRunner::startErrorCode() const
{
    // A name with a slash is checked as a path, any other is searched for in PATH. A program that
    // is found but did not start gives EACCES, whatever the cause.
    const QString& program = m_command.first();
    const bool exists = program.contains(u'/') ? QFileInfo::exists(program)
                                               : !QStandardPaths::findExecutable(program).isEmpty();
    return exists ? EACCES : ENOENT;
}
