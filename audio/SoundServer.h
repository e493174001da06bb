#pragma once

#include "audio/PulseHandles.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <pulse/def.h>
#include <pulse/volume.h>
#include <utility>
#include <vector>

struct pa_mainloop_api;
struct pa_proplist;
struct pa_server_info;
struct pa_sink_info;
struct pa_sink_input_info;
struct pa_source_info;
struct pa_source_output_info;
struct pa_time_event;

// The program's one connection to the sound server (PulseAudio, or PipeWire serving its
// protocol), shared by the mixer and the engine: one picture of the server's sinks, its sources
// other than monitors, their volumes, the default sink and source, and where the streams of this
// process are. The picture is kept current from the server's change events on a libpulse thread
// of this object's own; when the server goes away the picture is empty and a new connection is
// tried every Options::reconnectDelay.
//
// Every pa_* call is made with the loop's lock held. The loop's callbacks run with it held, and so
// do the observers, on the loop's thread: an observer only hands the news over (posts them) and
// never calls this object. No member function may be called on the loop's thread.
class SoundServer : public std::enable_shared_from_this<SoundServer>
{
    struct Private
    {};

public:
    struct Options
    {
        std::chrono::milliseconds reconnectDelay{1000}; // between tries while there is no server
    };

    enum class Kind
    {
        Sink,
        Source
    };

    struct Volume
    {
        pa_cvolume channels{}; // one value per channel; PA_VOLUME_NORM is 100 %
        bool muted = false;
        pa_volume_t base = PA_VOLUME_NORM; // the device's own unity (its hardware's 0 dB)
        bool decibel = false;              // the volume is in decibels: it can amplify above normal
        bool operator==(const Volume& other) const;
    };

    struct Device
    {
        quint32 index = PA_INVALID_INDEX; // the server's index: unique while the device exists
        QByteArray name;                  // the server's stable name ("alsa_output.pci-…analog-stereo")
        QString description;     // what the desktop shows, and what the SIP stack names the device by
        bool headphones = false; // a sink whose active port is a headphone jack
        Volume volume;
    };

    // A stream of this process: a playback stream (sink input) on a sink, or a recording stream
    // (source output) from a source.
    struct Stream
    {
        quint32 index = PA_INVALID_INDEX;
        quint32 device = PA_INVALID_INDEX;
        bool operator==(const Stream&) const = default;
    };

    struct Snapshot
    {
        bool connected = false;
        std::vector<Device> sinks;   // by index
        std::vector<Device> sources; // by index; monitors left out
        QByteArray defaultSink;
        QByteArray defaultSource;
        std::vector<Stream> ourPlayback;  // by index, the newest last
        std::vector<Stream> ourRecording; // by index, the newest last
        // A move of our streams (moveOurStreams) is under way: where they are is about to change.
        bool movingOurStreams = false;

        const std::vector<Device>& devices(Kind kind) const { return kind == Kind::Sink ? sinks : sources; }
        const Device* find(Kind kind, quint32 index) const;
        // The description of the named sink or source; empty when there is none of that name.
        QString descriptionOf(const std::vector<Device>& devices, const QByteArray& name) const;
        // The name of the first device with that description; empty when none has it.
        QByteArray nameOf(const std::vector<Device>& devices, const QString& description) const;
        // The sink of this process's newest playback stream and the source of its newest recording
        // stream: the devices that carry its sound. Empty while no such stream runs (or when it
        // records a monitor).
        QByteArray sinkOfOurStreams() const;
        QByteArray sourceOfOurStreams() const;
    };

    // What a change of the picture touched.
    struct Change
    {
        bool devices = false;    // a device came or went, a default changed, the server went or came back
        bool ourStreams = false; // a stream of this process started, ended or moved, or our move ended
    };

    using DevicesObserver = std::function<void(const Snapshot& picture, Change change)>;
    // A device's volume or mute changed (not by a write of this object: it is current when the
    // write returns).
    using VolumeObserver = std::function<void(Kind kind, const Device& device)>;

    // Keeps an observer registered while it lives. Once it is reset or gone (on any thread but the
    // loop's), the observer is not called any more.
    class Observation
    {
    public:
        Observation() = default;
        ~Observation() { reset(); }
        Observation(Observation&& other) noexcept
            : m_server(std::move(other.m_server))
            , m_id(std::exchange(other.m_id, 0))
        {}
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        void reset();

    private:
        friend class SoundServer;
        Observation(std::weak_ptr<SoundServer> server, quint64 id)
            : m_server(std::move(server))
            , m_id(id)
        {}
        std::weak_ptr<SoundServer> m_server;
        quint64 m_id = 0;
    };

    // Starts the libpulse thread and connects; never null (without libpulse's thread the picture
    // simply stays empty, logged).
    static std::shared_ptr<SoundServer> start();
    static std::shared_ptr<SoundServer> start(Options options);
    SoundServer(Private, Options options);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Waits at most `timeout` for the first complete picture; false without a server.
    bool waitForSnapshot(std::chrono::milliseconds timeout);
    // Whether the first picture (or the server's absence) is known; never waits for the server.
    bool hasFirstPicture() const;
    // A copy of the picture, which shares no data with the one the loop's thread keeps.
    Snapshot snapshot() const;
    // Runs `read` on the picture itself, with the loop's lock held: for a short look that needs no
    // copy. `read` must not call this object.
    void withPicture(const std::function<void(const Snapshot&)>& read) const;

    [[nodiscard]] Observation observeDevices(DevicesObserver observer);
    [[nodiscard]] Observation observeVolumes(VolumeObserver observer);

    // Scales every channel of a sink's or source's volume so that the loudest gets `loudest` (the
    // balance between them stays) without waiting: the write is sent and the call returns. While
    // the server has not answered a write of the device, a newer one waits for that answer and
    // replaces any older one that waits, so that a slider moved fast sends only its latest place.
    // The picture takes the volume when the server answers; until the last write is answered the
    // device's volume news are held back, and after it they tell what the server has (a refused
    // write is logged and the server's own value told). False when the device is gone or there is
    // no server.
    bool writeVolume(Kind kind, quint32 index, pa_volume_t loudest);
    // The same with every channel's volume as given (as many channels as the device has).
    bool writeVolume(Kind kind, quint32 index, const pa_cvolume& volume);

    // Moves the playback streams of this process to the sink `sinkName` and its recording
    // streams to the source `sourceName` (an empty name leaves that side), at once and without
    // waiting: the stack's sound streams cannot change their device while they run.
    void moveOurStreams(const QByteArray& sinkName, const QByteArray& sourceName);

private:
    class Lock;
    // The writes of one device's volume under way: one sent, and the newest waiting for its answer.
    struct VolumeWrites
    {
        SoundServer* server;
        Kind kind;
        quint32 index;
        pa_cvolume sent{};
        std::optional<pa_cvolume> next;
    };

    // All below run with the loop's lock held.
    void connect();
    void onContextState();
    void onReady();
    void onLost();
    void partDone();
    void onSubscription(int eventType, quint32 index);
    // What the server told of one item, from the first picture's lists or from a change event.
    void take(const pa_server_info* info);
    void take(const pa_sink_info* info);
    void take(const pa_source_info* info);
    void take(const pa_sink_input_info* info);
    void take(const pa_source_output_info* info);
    void takeDevice(Kind kind, Device device);
    void removeDevice(Kind kind, quint32 index);
    void takeStream(Kind kind, const Stream& stream);
    void removeStream(Kind kind, quint32 index);
    void moveDone();
    bool queueVolume(Kind kind, quint32 index, const pa_cvolume& volume);
    bool sendVolume(VolumeWrites& writes, const pa_cvolume& volume);
    void volumeWritten(VolumeWrites& writes, bool success);
    bool isWritingVolume(Kind kind, quint32 index) const;
    void tellVolume(Kind kind, const Device& device);
    bool isOurs(const pa_proplist* properties) const; // a stream of this process
    void announce(Change change);
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void forget(quint64 observer);

    static void reconnectCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                                  void* self);
    // One item of a first picture's list, and one item that a change event asked for.
    template <typename Info>
    static void listCallback(pa_context* context, const Info* info, int eol, void* self);
    template <typename Info>
    static void itemCallback(pa_context* context, const Info* info, int eol, void* self);
    template <typename Info>
    static void moveCallback(pa_context* context, const Info* info, int eol, void* self);

    const Options m_options;
    const QByteArray m_ourProcess; // application.process.id of our streams
    PulseLoop m_loop;
    pa_mainloop_api* m_api = nullptr;
    PulseContext m_context;
    pa_time_event* m_reconnect = nullptr;
    Snapshot m_picture;
    int m_pendingParts = 0;  // answers still awaited for a connection's first picture
    bool m_complete = false; // a first picture (or the server's absence) is known
    bool m_lost = false;     // the connection failed; the next one is due
    bool m_failureLogged = false;
    QByteArray m_moveToSink; // where the last moveOurStreams sends them
    QByteArray m_moveToSource;
    int m_pendingMoves = 0; // operations of our moves not yet answered
    // Per device with a write under way; a write's answer points at its entry, so entries stay put.
    std::list<VolumeWrites> m_volumeWrites;
    quint64 m_lastObserver = 0;
    std::vector<std::pair<quint64, DevicesObserver>> m_devicesObservers;
    std::vector<std::pair<quint64, VolumeObserver>> m_volumeObservers;
};
