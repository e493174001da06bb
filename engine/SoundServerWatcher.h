#pragma once

#include "audio/PulseContext.h"
#include "audio/PulseThread.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

struct pa_context;
struct pa_mainloop_api;
struct pa_server_info;
struct pa_sink_info;
struct pa_sink_input_info;
struct pa_source_info;
struct pa_source_output_info;
struct pa_threaded_mainloop;
struct pa_time_event;

// What the sound server (PulseAudio, or PipeWire serving its protocol) has: its sinks, its
// sources other than monitors, and its default sink and source. Kept current from the server's
// change events on libpulse's own thread; when the server goes away the picture is empty and a
// new connection is tried every second.
class SoundServerWatcher
{
public:
    struct Device
    {
        QByteArray name;     // the server's stable name ("alsa_output.pci-…analog-stereo")
        QString description; // what the desktop shows, and what the SIP stack names the device by
        bool operator==(const Device&) const = default;
    };
    struct Snapshot
    {
        bool connected = false;
        std::vector<Device> sinks;
        std::vector<Device> sources;
        QByteArray defaultSink;
        QByteArray defaultSource;
        bool operator==(const Snapshot&) const = default;

        // The description of the named sink or source; empty when there is none of that name.
        QString descriptionOf(const std::vector<Device>& devices, const QByteArray& name) const;
        // The name of the first device with that description; empty when none has it.
        QByteArray nameOf(const std::vector<Device>& devices, const QString& description) const;
    };

    // `changed` runs on libpulse's thread when the picture changes (devices, defaults, the server
    // gone or back; not a device's volume or state); it must only hand the news over. `thread`:
    // the libpulse loop to run on (shared with the mixer); null: one of its own.
    explicit SoundServerWatcher(std::function<void()> changed, std::shared_ptr<PulseThread> thread = nullptr);
    ~SoundServerWatcher();
    SoundServerWatcher(const SoundServerWatcher&) = delete;
    SoundServerWatcher& operator=(const SoundServerWatcher&) = delete;

    // Moves the playback streams of this process to the sink `sinkName` and its recording
    // streams to the source `sourceName` (an empty name leaves that side), at once and without
    // waiting: the stack's sound streams cannot change their device while they run.
    void moveOurStreams(const QByteArray& sinkName, const QByteArray& sourceName);

    // Waits at most `timeout` for the first complete picture; false without a server.
    bool waitForSnapshot(std::chrono::milliseconds timeout);
    Snapshot snapshot() const;

private:
    class Lock;

    // All below run with the loop's lock held.
    void connect();
    void disconnect();
    void onContextState();
    void onLost();
    void refresh();
    void partDone();
    static void reconnectCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                                  void* self);
    static void serverInfoCallback(pa_context* context, const pa_server_info* info, void* self);
    static void sinkCallback(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void sourceCallback(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void sinkInputCallback(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void sourceOutputCallback(pa_context* context, const pa_source_output_info* info, int eol,
                                     void* self);

    std::function<void()> m_changed;
    std::shared_ptr<PulseThread> m_thread;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    PulseContext m_context;
    pa_time_event* m_reconnect = nullptr;
    Snapshot m_snapshot;         // the last complete picture
    Snapshot m_pending;          // the one being gathered
    int m_pendingParts = 0;      // answers still awaited for m_pending
    bool m_refreshAgain = false; // an event came while gathering
    bool m_complete = false;     // a first picture (or the server's absence) is known
    bool m_lostLogged = false;
    QByteArray m_ourProcess; // application.process.id of our streams
    QByteArray m_moveToSink; // where the last moveOurStreams sends them
    QByteArray m_moveToSource;
};
