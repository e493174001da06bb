#pragma once

#include "audio/SoundServer.h"
#include "engine/AudioDeviceChoice.h"
#include "engine/EngineOptions.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class EngineSession;
class SoundDeviceCatalog;
class VoipEngineListener;

// Which sound devices the stack uses. At start: the customer's remembered choice, else the sound
// server's defaults. On the customer's choice: those devices, and the sides that changed are
// remembered for the next runs (a side never chosen follows the desktop's default). On the sound
// server's news (a card plugged in or out, the default changed, the server gone or back): the
// lists reloaded; a chosen device that is present is taken (again); otherwise what stays present
// stays in use, except that a device in use as the server's default follows the default (the
// server moves the streams on it), and a lost device is replaced by the server's default. When the server
// moves our streams to its default by itself, the devices that now carry them are the devices in use. The
// listener hears of every change of the devices in use. Streams that already run are moved by the sound
// server, as the stack cannot move a running stream itself. Engine thread only; the server's news arrive on
// libpulse's thread, where they are only noted and wake the engine thread.
class DevicePolicy
{
public:
    // `wakeEngine` brings the engine thread's next tick forward (any thread).
    DevicePolicy(SoundDeviceCatalog& catalog, VoipEngineListener* listener, std::function<void()> wakeEngine,
                 const EngineOptions& options);
    ~DevicePolicy();
    DevicePolicy(const DevicePolicy&) = delete;
    DevicePolicy& operator=(const DevicePolicy&) = delete;

    // The devices at start, once the sound server's first picture is there (or its wait is over);
    // from then on the server's news are followed.
    void selectStartDevices(EngineSession& session);
    // The customer's choice, by the stack's ids: a running call and the echo test move at once,
    // and each side other than the device in use is remembered. Throws the setAudioDevices Exception.
    void choose(EngineSession& session, const QByteArray& captureId, const QByteArray& playbackId);
    // Follows the sound server's news once they have been quiet for the settle time (they come in
    // bursts: a card's sink and then its source, every device when the server goes away, and the
    // stack's sound-server driver can hang for good when it reloads in the middle of one). Returns
    // how long until pending news are due.
    std::chrono::milliseconds followOnceSettled(EngineSession& session);

private:
    void follow(EngineSession& session);
    void followOurStreams(EngineSession& session);
    void useServerDefaults(EngineSession& session, const QString& capturePreferred,
                           const QString& playbackPreferred);
    void useDevices(EngineSession& session, const QByteArray& captureId, const QByteArray& playbackId);
    static QString presentDescription(const AudioDeviceChoice::Device& device,
                                      const std::vector<SoundServer::Device>& present,
                                      const SoundServer::Snapshot& server);

    SoundDeviceCatalog& m_catalog;
    VoipEngineListener* m_listener;
    bool m_remember;
    AudioDeviceChoice m_choice;
    AudioDeviceChoice::Choice m_chosen; // the customer's choice, remembered or made in this run
    std::chrono::milliseconds m_settle;
    std::chrono::milliseconds m_firstPicture;
    std::atomic<bool> m_changed{false};                         // devices, defaults, the server itself
    std::atomic<bool> m_ourStreamsChanged{false};               // where our streams are
    std::atomic<std::chrono::steady_clock::rep> m_changedAt{0}; // of the latest news
    bool m_following = false;                                   // once the start devices are chosen
    bool m_reconnect = false;         // the stack is to connect to the sound server again
    SoundServer::Snapshot m_lastSeen; // the server's picture at the last look
    std::shared_ptr<SoundServer> m_server;
    // Its news stop first when the policy goes.
    SoundServer::Observation m_news;
};
