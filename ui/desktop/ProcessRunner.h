#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// Starts a program as a child process, without a shell, with its standard output and standard
// error merged, and reports the child's life as three signals: started (its process id), one
// signal per output line (without its line end), and finished (0 when the output ended normally,
// otherwise an errno-style code; 2 when the program does not exist). Every signal is emitted from
// the event loop, never from inside run(), so receivers always get them after run() returned.
//
// Fire-and-forget: create it with new, connect, call run(); it deletes itself after finished, and
// the caller must not touch it after run(). A receiver that is destroyed first simply gets
// nothing more (Qt drops the connection), and the child keeps running on its own.
class ProcessRunner : public QObject
{
    Q_OBJECT

public:
    // command: the program followed by its arguments; userData comes back with every signal.
    explicit ProcessRunner(QStringList command, quint32 userData = 0);
    ~ProcessRunner() override;

    // True: the child runs and the runner owns itself. False: the child could not be started;
    // finished() with the error code follows and the runner is deleted.
    bool run();

signals:
    void started(qint64 processId, quint32 userData);
    void line(const QString& text, quint32 userData);
    void finished(int errorCode, quint32 userData);

private:
    void announceStart();
    void readOutput();
    void splitLines(QStringView text);
    void onProcessFinished();
    void failLater(int errorCode);
    int startErrorCode() const;

    QStringList m_command;
    quint32 m_userData;
    QProcess m_process;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_pendingLine;
    bool m_startAnnounced = false;
};
