#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalSocket;

// One running copy per user session. The first copy holds the lock "Kavren_mutex.lock" (with the
// user id in its name in a folder shared with other users); while
// its main window exists it also listens on the local socket "KavrenWndClass-<uid>", so that a
// second copy can ask it to bring its window to the front (and hand over the number it was
// started with) instead of starting again.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // How long a starting copy waits for the lock.
    static constexpr int lockWaitMs = 100;

    // Lock and socket live in `directory`: by default $XDG_RUNTIME_DIR (private to the user),
    // or the temporary directory where there is none.
    explicit SingleInstance(const QString& directory = defaultDirectory(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultDirectory();

    // Takes the lock, waiting at most lockWaitMs. A lock left behind by a copy that died counts
    // as obtained.
    bool tryLock();
    void unlock();
    bool isLocked() const;

    // The first copy's side of the hand-over: listen while the main window exists.
    bool listen();
    void stop();
    bool isListening() const;

    // The second copy's side: asks the running copy to raise its window and, when `number` is
    // not empty, to put it into its number box. False when no copy listens (it has no main
    // window yet).
    bool requestRaise(const QString& number = {}) const;

    // The longest hand-over message read; a longer one is dropped whole.
    static constexpr int maxMessageBytes = 256;

    QString lockPath() const { return m_lockPath; }
    QString serverName() const { return m_serverName; }

signals:
    // A second copy asked for the main window (emitted on this object's thread).
    void raiseRequested();
    // A second copy handed over a number (already cleaned to a plain number); comes after
    // raiseRequested.
    void numberHandedOver(const QString& number);

private:
    void onNewConnection();
    void finishHandOver(QLocalSocket* socket);

    QString m_lockPath;
    QString m_serverName;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
