/*
 * Keeps a live picture of the sound server's devices and this process's streams, and sends volume
 * writes and stream moves back. A context is made by connect; once it is ready, onReady subscribes
 * and sends five requests, and partDone publishes the picture when the last is answered. From then
 * on change events refresh single items, until onLost empties the picture and a timer leads back
 * to connect. Callers' threads and the loop's callbacks share the picture, the write queue and the
 * pending counters under the loop's lock, which callers take and callbacks already hold.
 */
#include "audio/SoundServer.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <algorithm>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/timeval.h>
#include <type_traits>

namespace {

// Time events want a wall-clock moment, not a delay. A reconnect delay of 1000 ms arrives here as
// 1000000 microseconds and is added to the present time. The delay must not be negative, since it
// is cast to an unsigned type.
struct timeval timeAfter(std::chrono::microseconds delay)
{
    struct timeval tv
    {};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(delay.count()));
    return tv;
}

// A copy of a stored device that shares no data with it. The caller keeps it past the loop's
// lock, while the loop's thread may replace the stored one: Qt's shared reference count would
// keep that safe, but ThreadSanitizer does not see the count's atomics inside the Qt library.
SoundServer::Device unshared(const SoundServer::Device& device)
{
    SoundServer::Device copy = device;
    // Building from pointer and size copies the characters, which replaces the data that the plain
    // copy above still shares.
    copy.name = QByteArray(device.name.constData(), device.name.size());
    copy.description = QString(device.description.constData(), device.description.size());
    return copy;
}

// Lets an operation run on unwatched: its answer still reaches its callback.
void letRun(pa_operation* started)
{
    const PulseOperation operation(started);
}

QByteArray unshared(const QByteArray& bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

} // namespace

// The loop's lock for one call from outside the loop's thread.
class SoundServer::Lock
{
public:
    // Without a loop this does nothing, so methods such as snapshot and observeDevices also work
    // when the constructor failed to start one. Locking from the loop's own thread is not allowed
    // by libpulse.
    explicit Lock(const SoundServer& server)
        : m_loop(server.m_loop.get())
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~Lock()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

SoundServer::Observation& SoundServer::Observation::operator=(Observation&& other) noexcept
{
    // Without this check a self-assignment would unregister its own observer. The old registration
    // ends before the new one is taken over, and the other side is left with no server, so its
    // destructor does nothing.
    if (this != &other) {
        reset();
        m_server = std::move(other.m_server);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void SoundServer::Observation::reset()
{
    // The server is held only weakly, so an observation may outlive it and then has nothing to
    // unregister. The pointer locked here can turn out to be the last owner, in which case the
    // server is destroyed on this thread.
    if (const std::shared_ptr<SoundServer> server = m_server.lock())
        server->forget(m_id);
    m_server.reset();
    m_id = 0;
}

std::shared_ptr<SoundServer> SoundServer::start()
{
    return start(Options());
}

std::shared_ptr<SoundServer> SoundServer::start(Options options)
{
    // The public constructor is there for make_shared; the Private argument keeps other code from
    // using it. Shared ownership is required, because observations are made with weak_from_this.
    return std::make_shared<SoundServer>(Private{}, options);
}

SoundServer::SoundServer(Private, Options options)
    : m_options(options)
    , m_ourProcess(QByteArray::number(QCoreApplication::applicationPid()))
    , m_loop(pa_threaded_mainloop_new())
{
    if (!m_loop) {
        logError(u"[SoundServer] pa_threaded_mainloop_new failed");
        // With no server to come, the absence counts as known: hasFirstPicture is true and nobody
        // waits for a picture.
        m_complete = true;
        return;
    }
    pa_threaded_mainloop_set_name(m_loop, "kavren-pulse");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        logError(u"[SoundServer] pa_threaded_mainloop_start failed");
        // The thread never ran, so the loop is freed directly and not through releasePulseLoop,
        // which stops it first.
        pa_threaded_mainloop_free(m_loop.release());
        m_complete = true;
        return;
    }
    m_api = pa_threaded_mainloop_get_api(m_loop);
    // The loop's thread is already running, so even the first connection must be set up under the
    // lock.
    const Lock lock(*this);
    connect();
}

SoundServer::~SoundServer()
{
    if (!m_loop)
        return;
    {
        // The timer and the context go while the lock is held, since their callbacks use this
        // object. The block ends before the loop is reset: stopping joins the thread, which would
        // hang if this thread still held the lock the loop needs to finish.
        const Lock lock(*this);
        m_devicesObservers.clear();
        m_volumeObservers.clear();
        if (m_reconnect) {
            m_api->time_free(m_reconnect);
            m_reconnect = nullptr;
        }
        m_context.reset();
    }
    m_loop.reset();
}

bool SoundServer::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // A time event wakes the wait at the deadline, so a silent server cannot hang the caller.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Computed after the deadline, so that the wake normally finds it already passed. A wake that
    // came too early would lead to another wait with no time event left to end it.
    const struct timeval tv = timeAfter(timeout);
    pa_time_event* wake = m_api->time_new(
        m_api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_loop.get());
    // The caller holds the lock; the wait gives it up while sleeping and has it again on return,
    // so done reads the state under the lock. Other signals end the wait too, hence the new check
    // each time round.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        pa_threaded_mainloop_wait(m_loop);
    m_api->time_free(wake);
    return done();
}

bool SoundServer::waitForSnapshot(std::chrono::milliseconds timeout)
{
    if (!m_loop)
        return false;
    const Lock lock(*this);
    // A failed connection also sets m_complete, so a missing server usually ends the wait well
    // before the timeout. The result therefore comes from connected and not from the wait.
    waitFor([this] { return m_complete; }, timeout);
    return m_picture.connected;
}

bool SoundServer::hasFirstPicture() const
{
    const Lock lock(*this);
    return m_complete;
}

SoundServer::Snapshot SoundServer::snapshot() const
{
    const Lock lock(*this);
    // Copied field by field, because a plain copy would share string data. A field added to
    // Snapshot has to be added here as well. The stream lists hold only integers, so ordinary
    // assignment is enough for them.
    Snapshot copy;
    copy.connected = m_picture.connected;
    for (const Device& sink : m_picture.sinks)
        copy.sinks.push_back(unshared(sink));
    for (const Device& source : m_picture.sources)
        copy.sources.push_back(unshared(source));
    copy.defaultSink = unshared(m_picture.defaultSink);
    copy.defaultSource = unshared(m_picture.defaultSource);
    copy.ourPlayback = m_picture.ourPlayback;
    copy.ourRecording = m_picture.ourRecording;
    copy.movingOurStreams = m_picture.movingOurStreams;
    return copy;
}

void SoundServer::withPicture(const std::function<void(const Snapshot&)>& read) const
{
    const Lock lock(*this);
    read(m_picture);
}

SoundServer::Observation SoundServer::observeDevices(DevicesObserver observer)
{
    const Lock lock(*this);
    // One counter numbers both kinds of observers, starting at 1, so an id is found in only one
    // list and 0 can mean none. Registering does not report the present picture; a caller that
    // needs it reads it separately.
    m_devicesObservers.emplace_back(++m_lastObserver, std::move(observer));
    return Observation(weak_from_this(), m_lastObserver);
}

SoundServer::Observation SoundServer::observeVolumes(VolumeObserver observer)
{
    const Lock lock(*this);
    m_volumeObservers.emplace_back(++m_lastObserver, std::move(observer));
    return Observation(weak_from_this(), m_lastObserver);
}

void SoundServer::forget(quint64 observer)
{
    // Observers run with this lock held, so taking it waits for a call in progress. After the
    // erase no further call can start.
    const Lock lock(*this);
    const auto same = [observer](const auto& entry) { return entry.first == observer; };
    std::erase_if(m_devicesObservers, same);
    std::erase_if(m_volumeObservers, same);
}

bool SoundServer::isOurs(const pa_proplist* properties) const
{
    // The property is text, so it is compared with the process id in decimal: process 4242 matches
    // "4242". A stream without the property is not ours.
    const char* owner = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return owner && m_ourProcess == owner;
}

void SoundServer::connect()
{
    // Cleared before anything can fail, so that onLost acts for this attempt. One failure may be
    // reported both by the state callback and by the return value of pa_context_connect; m_lost
    // makes the second report do nothing.
    m_lost = false;
    m_context.reset(pa_context_new(m_api, "Kavren"));
    if (!m_context) {
        onLost();
        return;
    }
    pa_context_set_state_callback(
        m_context,
        [](pa_context*, void* self) {
            auto* server = static_cast<SoundServer*>(self);
            server->onContextState();
            pa_threaded_mainloop_signal(server->m_loop, 0);
        },
        this);
    // No autospawn: a desktop runs its own server, and tests start theirs.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        onLost();
}

void SoundServer::reconnectCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                    void* self)
{
    auto* server = static_cast<SoundServer*>(self);
    api->time_free(event);
    // The event has fired and is freed, so the pointer is cleared before connect: if that fails at
    // once, onLost sets a new timer only when m_reconnect is null.
    server->m_reconnect = nullptr;
    // The failed context is released here, never inside its own callback.
    server->m_context.reset();
    server->connect();
}

void SoundServer::onContextState()
{
    switch (pa_context_get_state(m_context)) {
    case PA_CONTEXT_READY:
        onReady();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        onLost();
        break;
    // The steps between connecting and ready need no action. Our own release of a context does not
    // arrive here either, as its callbacks are detached first.
    default:
        break;
    }
}

template <typename Info> void SoundServer::listCallback(pa_context*, const Info* info, int eol, void* self)
{
    auto* server = static_cast<SoundServer*>(self);
    // An eol of 0 brings an item; a positive one ends the list and a negative one reports an
    // error. Both of the latter count as answered, so a failed list cannot hold up the first
    // picture.
    if (eol == 0)
        server->take(info);
    else
        server->partDone();
}

template <typename Info> void SoundServer::itemCallback(pa_context*, const Info* info, int eol, void* self)
{
    // The end marker is ignored, and so is an error, for example when the item vanished between
    // its event and this request. Nothing is counted here, because these requests are not part of
    // the first picture.
    if (eol == 0)
        static_cast<SoundServer*>(self)->take(info);
}

// A connection's first picture: the server's defaults, its devices and our streams, asked for
// after the subscription, so that no change between them is missed.
void SoundServer::onReady()
{
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t eventType, quint32 index, void* self) {
            static_cast<SoundServer*>(self)->onSubscription(eventType, index);
        },
        this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
        PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    letRun(pa_context_subscribe(m_context, mask, nullptr, nullptr));
    m_pendingParts = 0;
    const auto part = [this](pa_operation* started) {
        // Only requests that really started are counted, since the others get no answer. Answers
        // are dispatched by the loop after this callback returns, so the count is complete before
        // the first one lowers it.
        if (const PulseOperation operation{started})
            ++m_pendingParts;
    };
    part(pa_context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* self) {
            auto* server = static_cast<SoundServer*>(self);
            server->take(info);
            server->partDone();
        },
        this));
    part(pa_context_get_sink_info_list(m_context, &SoundServer::listCallback<pa_sink_info>, this));
    part(pa_context_get_source_info_list(m_context, &SoundServer::listCallback<pa_source_info>, this));
    part(
        pa_context_get_sink_input_info_list(m_context, &SoundServer::listCallback<pa_sink_input_info>, this));
    part(pa_context_get_source_output_info_list(m_context, &SoundServer::listCallback<pa_source_output_info>,
                                                this));
    // If no request started, no answer would ever call partDone, and those waiting would sit out
    // their timeout.
    if (m_pendingParts == 0)
        partDone();
}

void SoundServer::partDone()
{
    // With five requests the count goes 4, 3, 2, 1 and each time returns; the fifth answer brings
    // it to 0 and goes on. Until then connected stays false, so a half-filled picture is not taken
    // for a complete one.
    if (m_pendingParts > 0 && --m_pendingParts > 0)
        return;
    m_picture.connected = true;
    m_complete = true;
    if (m_failureLogged)
        logInfo(u"[SoundServer] Connected to the sound server");
    m_failureLogged = false;
    pa_threaded_mainloop_signal(m_loop, 0);
    announce({true, !m_picture.ourPlayback.empty() || !m_picture.ourRecording.empty()});
}

void SoundServer::onLost()
{
    if (m_lost)
        return;
    m_lost = true;
    const int error = m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL;
    // Read before the picture is emptied below. It separates a lost connection, which is logged
    // and announced, from a failed try, which is logged only the first time until partDone clears
    // m_failureLogged. Retries thus neither flood the log nor bother observers.
    const bool hadPicture = m_picture.connected;
    if (hadPicture)
        logError(u"[SoundServer] Connection to the sound server lost: %S, error = %d", pa_strerror(error),
                 error);
    else if (!m_failureLogged)
        logError(u"[SoundServer] Can't connect to the sound server: %S, error = %d", pa_strerror(error),
                 error);
    m_failureLogged = true;
    // Resetting the picture also clears movingOurStreams. The counters go with it, or leftovers
    // from the old connection would delay the end of the next connection's first picture or moves.
    m_picture = Snapshot{};
    m_pendingParts = 0;
    m_pendingMoves = 0;
    // The failed context cancels its operations once this returns: no answer comes for these.
    m_volumeWrites.clear();
    m_complete = true;
    pa_threaded_mainloop_signal(m_loop, 0);
    if (!m_reconnect) {
        const struct timeval tv = timeAfter(m_options.reconnectDelay);
        // The failed context stays in place until the timer fires, because this may be running
        // inside its state callback.
        m_reconnect = m_api->time_new(m_api, &tv, &SoundServer::reconnectCallback, this);
    }
    if (hadPicture)
        announce({true, true});
}

void SoundServer::onSubscription(int eventType, quint32 index)
{
    // The event packs what it concerns and what happened to it into one number, taken apart with
    // two masks.
    const int facility = eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int type = eventType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool removed = type == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        letRun(pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* self) {
                static_cast<SoundServer*>(self)->take(info);
            },
            this));
        return;
    }
    const bool sinkSide =
        facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT;
    const Kind kind = sinkSide ? Kind::Sink : Kind::Source;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        // A removed item can no longer be asked about, so its index has to do. New and changed
        // devices are both fetched afresh, as the event carries no details.
        if (removed)
            removeDevice(kind, index);
        else if (kind == Kind::Sink)
            letRun(pa_context_get_sink_info_by_index(m_context, index, &itemCallback<pa_sink_info>, this));
        else
            letRun(
                pa_context_get_source_info_by_index(m_context, index, &itemCallback<pa_source_info>, this));
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT && facility != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT)
        return;
    if (removed) {
        removeStream(kind, index);
        return;
    }
    // A new stream is looked at once to see whose it is; later changes only of our own.
    const std::vector<Stream>& ours = sinkSide ? m_picture.ourPlayback : m_picture.ourRecording;
    // Streams of other programs change often, and each look costs a request to the server;
    // checking the index against our list avoids it.
    const bool known = std::any_of(ours.begin(), ours.end(),
                                   [index](const Stream& stream) { return stream.index == index; });
    if (type != PA_SUBSCRIPTION_EVENT_NEW && !known)
        return;
    if (kind == Kind::Sink)
        letRun(pa_context_get_sink_input_info(m_context, index, &itemCallback<pa_sink_input_info>, this));
    else
        letRun(
            pa_context_get_source_output_info(m_context, index, &itemCallback<pa_source_output_info>, this));
}

bool SoundServer::writeVolume(Kind kind, quint32 index, pa_volume_t loudest)
{
    if (!m_loop)
        return false;
    const Lock lock(*this);
    const Device* device = m_picture.find(kind, index);
    if (!device || !m_context || !m_picture.connected)
        return false;
    const auto under = std::find_if(m_volumeWrites.begin(), m_volumeWrites.end(), [&](const VolumeWrites& w) {
        return w.kind == kind && w.index == index;
    });
    // The balance of the latest volume asked for, which the picture has once it is answered.
    pa_cvolume volume = device->volume.channels;
    // Starting from the newest volume requested, and not the picture's, keeps a balance set by a
    // write that is still unanswered.
    if (under != m_volumeWrites.end())
        volume = under->next ? *under->next : under->sent;
    // Scaling needs a valid volume. One channel at normal level stands in when the device's volume
    // is not valid, and ends up at exactly the loudest value.
    if (!pa_cvolume_valid(&volume))
        pa_cvolume_set(&volume, 1, PA_VOLUME_NORM);
    // Channels at 40000 and 20000 with a loudest of 60000 become 60000 and 30000. If every channel
    // is at zero there is no balance to keep, and all get the loudest value.
    pa_cvolume_scale(&volume, loudest);
    return queueVolume(kind, index, volume);
}

bool SoundServer::writeVolume(Kind kind, quint32 index, const pa_cvolume& volume)
{
    if (!m_loop || !pa_cvolume_valid(&volume))
        return false;
    const Lock lock(*this);
    const Device* device = m_picture.find(kind, index);
    if (!device || !m_context || !m_picture.connected)
        return false;
    return queueVolume(kind, index, volume);
}

bool SoundServer::queueVolume(Kind kind, quint32 index, const pa_cvolume& volume)
{
    const auto under = std::find_if(m_volumeWrites.begin(), m_volumeWrites.end(), [&](const VolumeWrites& w) {
        return w.kind == kind && w.index == index;
    });
    // At most one write per device is on its way. If A is sent and B and then C are asked for
    // before its answer, C replaces B and goes out when A is answered; B is never sent. True here
    // means accepted, not yet sent.
    if (under != m_volumeWrites.end()) {
        under->next = volume;
        return true;
    }
    // The entry is made before sending, because the answer receives a pointer to it. If the write
    // cannot start it must go again: later writes would otherwise queue behind an answer that
    // never comes.
    m_volumeWrites.push_back({this, kind, index, {}, std::nullopt});
    if (sendVolume(m_volumeWrites.back(), volume))
        return true;
    m_volumeWrites.pop_back();
    return false;
}

bool SoundServer::sendVolume(VolumeWrites& writes, const pa_cvolume& volume)
{
    // Kept in the entry and not only in the argument, since volumeWritten puts this value into the
    // picture when the answer arrives.
    writes.sent = volume;
    const auto answered = [](pa_context*, int success, void* data) {
        auto& writes = *static_cast<VolumeWrites*>(data);
        writes.server->volumeWritten(writes, success > 0);
    };
    const PulseOperation operation(
        writes.kind == Kind::Sink
            ? pa_context_set_sink_volume_by_index(m_context, writes.index, &writes.sent, answered, &writes)
            : pa_context_set_source_volume_by_index(m_context, writes.index, &writes.sent, answered,
                                                    &writes));
    if (!operation)
        logError(u"[SoundServer::writeVolume] Can't set the volume, error = %d", pa_context_errno(m_context));
    return static_cast<bool>(operation);
}

// The answer to a write: the picture takes the volume written (before the server's change event
// for it is handled, so that the write does not come back as news), and the write that waited goes.
void SoundServer::volumeWritten(VolumeWrites& writes, bool success)
{
    std::vector<Device>& list = writes.kind == Kind::Sink ? m_picture.sinks : m_picture.sources;
    // The device may have been removed while the write was on its way. Then nothing is stored or
    // told, and a waiting write is dropped.
    const auto device =
        std::find_if(list.begin(), list.end(), [&](const Device& d) { return d.index == writes.index; });
    if (success && device != list.end())
        device->volume.channels = writes.sent;
    if (!success)
        logError(u"[SoundServer::writeVolume] The sound server refused the volume of %S %d, error = %d",
                 writes.kind == Kind::Sink ? "sink" : "source", static_cast<int>(writes.index),
                 pa_context_errno(m_context));
    if (writes.next && device != list.end()) {
        // Taken out and cleared before sending, so that the entry is free to hold a still newer
        // volume. When the send starts, the entry stays and the device still counts as being
        // written; when it fails, the code falls through and removes the entry.
        const pa_cvolume next = *writes.next;
        writes.next.reset();
        if (sendVolume(writes, next))
            return;
    }
    // Copied because the removal below destroys the entry that writes refers to.
    const Kind kind = writes.kind;
    m_volumeWrites.remove_if([&](const VolumeWrites& w) { return &w == &writes; });
    // The customer's control shows what the server kept, not what it was asked.
    if (!success && device != list.end() && m_picture.connected)
        tellVolume(kind, *device);
}

bool SoundServer::isWritingVolume(Kind kind, quint32 index) const
{
    // An entry lasts from the first send to the last answer, so this stays true between one write
    // and the waiting one that follows it.
    return std::any_of(m_volumeWrites.begin(), m_volumeWrites.end(),
                       [&](const VolumeWrites& w) { return w.kind == kind && w.index == index; });
}

void SoundServer::tellVolume(Kind kind, const Device& device)
{
    // The list is walked in place, so an observer must not add or remove observations from within
    // its call.
    for (const auto& [id, observer] : m_volumeObservers)
        observer(kind, device);
}

template <typename Info>
void SoundServer::moveCallback(pa_context* context, const Info* info, int eol, void* self)
{
    auto* server = static_cast<SoundServer*>(self);
    // The listing itself counts as one pending operation, so the count cannot reach 0 before all
    // moves are started. With two streams of ours it goes from 1 to 3, the end of the list makes
    // it 2, and the two answers bring it to 0.
    if (eol != 0) {
        server->moveDone();
        return;
    }
    if (!info || !server->isOurs(info->proplist))
        return;
    // The success flag is ignored: a refused move is finished too and must be counted off, or
    // movingOurStreams would stay set.
    const auto moved = [](pa_context*, int, void* data) { static_cast<SoundServer*>(data)->moveDone(); };
    pa_operation* move = nullptr;
    if constexpr (std::is_same_v<Info, pa_sink_input_info>)
        move = pa_context_move_sink_input_by_name(context, info->index, server->m_moveToSink.constData(),
                                                  moved, server);
    else
        move = pa_context_move_source_output_by_name(context, info->index, server->m_moveToSource.constData(),
                                                     moved, server);
    if (const PulseOperation operation{move})
        ++server->m_pendingMoves;
}

// Once every move of ours is answered, where our streams are is news again.
void SoundServer::moveDone()
{
    if (m_pendingMoves > 0 && --m_pendingMoves > 0)
        return;
    m_picture.movingOurStreams = false;
    announce({false, true});
}

void SoundServer::moveOurStreams(const QByteArray& sinkName, const QByteArray& sourceName)
{
    if (!m_loop)
        return;
    const Lock lock(*this);
    // Lists can be asked for only on a ready context; before that the request to move is dropped,
    // not kept for later.
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    // The server's own list, not the picture: a stream that started a moment ago moves too.
    m_moveToSink = sinkName;
    m_moveToSource = sourceName;
    // With both names given, both listings are counted under the same lock before either can be
    // answered, so the move ends once, after both sides.
    const auto started = [this](pa_operation* list) {
        if (const PulseOperation operation{list}) {
            ++m_pendingMoves;
            m_picture.movingOurStreams = true;
        }
    };
    if (!sinkName.isEmpty())
        started(pa_context_get_sink_input_info_list(m_context, &SoundServer::moveCallback<pa_sink_input_info>,
                                                    this));
    if (!sourceName.isEmpty())
        started(pa_context_get_source_output_info_list(
            m_context, &SoundServer::moveCallback<pa_source_output_info>, this));
}
