#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

// A slow sound server for one test: a socket in front of a real PulseAudio that holds everything
// the server sends (answers and change events) for `delay` before its client sees it, as a busy
// or swapping server does. What clients send passes at once. The relay runs on a thread of its
// own, so the thread under test never waits on it.
//
// The relay passes bytes, not descriptors: clients must not use shared memory with it, which
// PULSE_CLIENTCONFIG (set while it lives, with PULSE_SERVER) turns off.
class SlowSoundServer
{
public:
    // `realServer`: the address of the PulseAudio behind it ("unix:/…/native").
    SlowSoundServer(const QString& realServer, std::chrono::milliseconds delay);
    ~SlowSoundServer();
    SlowSoundServer(const SlowSoundServer&) = delete;
    SlowSoundServer& operator=(const SlowSoundServer&) = delete;

    bool isListening() const { return m_listener >= 0; }
    QString serverAddress() const; // "unix:/…/slow"
    void setDelay(std::chrono::milliseconds delay) { m_delayMs.store(delay.count()); }

private:
    void relay();

    QTemporaryDir m_dir;
    QByteArray m_serverPath;
    QByteArray m_oldPulseServer;
    QByteArray m_oldClientConfig;
    bool m_hadPulseServer = false;
    bool m_hadClientConfig = false;
    std::atomic<long long> m_delayMs;
    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};
