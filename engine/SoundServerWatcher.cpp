/*
 * Keeps a picture of the PulseAudio server's sinks, sources and defaults, and moves this process's
 * streams between them. The work runs in callbacks on the loop's thread; calls from outside take
 * Lock, which keeps those callbacks out. A ready context subscribes to changes and calls
 * refresh(), whose requests fill m_pending; the last partDone() publishes it as m_snapshot, wakes
 * waitForSnapshot() and reports a difference through m_changed. A lost server empties the snapshot
 * and sets a timer that connects anew.
 */
#include "engine/SoundServerWatcher.h"

#include "app/Log.h"

#include <QCoreApplication>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace {

// 1000 × 1000 µs, so one second between attempts.
constexpr pa_usec_t reconnectDelayUs = pa_usec_t{1000} * 1000;

QString descriptionFrom(const char* description, const char* name)
{
    return QString::fromUtf8(description ? description : (name ? name : ""));
}

} // namespace

// The loop's lock for one call from outside the loop's thread.
class SoundServerWatcher::Lock
{
public:
    // With a null loop the lock does nothing, so snapshot() can still be called when no thread
    // could be started.
    explicit Lock(pa_threaded_mainloop* loop)
        : m_loop(loop)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~Lock()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    // A copy would unlock the loop a second time.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

QString SoundServerWatcher::Snapshot::descriptionOf(const std::vector<Device>& devices,
                                                    const QByteArray& name) const
{
    for (const Device& device : devices)
        if (device.name == name)
            return device.description;
    return {};
}

// Descriptions need not be unique: the first device that has this one is taken.
QByteArray SoundServerWatcher::Snapshot::nameOf(const std::vector<Device>& devices,
                                                const QString& description) const
{
    for (const Device& device : devices)
        if (device.description == description)
            return device.name;
    return {};
}

SoundServerWatcher::SoundServerWatcher(std::function<void()> changed, std::shared_ptr<PulseThread> thread)
    : m_changed(std::move(changed))
    , m_thread(thread ? std::move(thread) : PulseThread::start())
    , m_ourProcess(QByteArray::number(QCoreApplication::applicationPid()))
{
    if (!m_thread)
        return;
    m_loop = m_thread->loop();
    m_api = m_thread->api();
    // The loop's thread may already be running, and the callbacks that connect() installs could
    // otherwise start in the middle of it.
    const Lock lock(m_loop);
    connect();
}

SoundServerWatcher::~SoundServerWatcher()
{
    if (!m_loop)
        return;
    {
        // Held for the whole teardown, so no callback sees it half done. The timer carries a bare
        // pointer to this object and must be freed before the object goes.
        const Lock lock(m_loop);
        // onLost() and partDone() test this before calling, so a callback that still comes calls
        // nobody.
        m_changed = nullptr;
        if (m_reconnect) {
            m_api->time_free(m_reconnect);
            m_reconnect = nullptr;
        }
        disconnect();
    }
    // The loop's thread ends with its last user.
}

bool SoundServerWatcher::waitForSnapshot(std::chrono::milliseconds timeout)
{
    if (!m_loop)
        return false;
    const Lock lock(m_loop);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A time event wakes the wait at the deadline, so a silent server cannot hang the caller.
    struct timeval tv
    {};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(std::chrono::microseconds(timeout).count()));
    pa_time_event* wake = m_api->time_new(
        m_api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_loop);
    // The wait gives up the lock while it sleeps, which lets the callbacks run. Other signals can
    // end it too, so the condition is tested again each time.
    while (!m_complete && std::chrono::steady_clock::now() < deadline)
        pa_threaded_mainloop_wait(m_loop);
    m_api->time_free(wake);
    // onLost() also sets m_complete, so a missing server ends the wait early with false.
    return m_snapshot.connected;
}

SoundServerWatcher::Snapshot SoundServerWatcher::snapshot() const
{
    const Lock lock(m_loop);
    return m_snapshot;
}

void SoundServerWatcher::connect()
{
    // A context that failed or ended cannot be connected again, so each attempt makes a new one.
    m_context.reset(pa_context_new(m_api, "Kavren devices"));
    if (!m_context) {
        onLost();
        return;
    }
    pa_context_set_state_callback(
        m_context.get(),
        [](pa_context*, void* self) { static_cast<SoundServerWatcher*>(self)->onContextState(); }, this);
    // No autospawn: a desktop runs its own server, and tests start theirs.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        onLost();
}

void SoundServerWatcher::disconnect()
{
    if (!m_context)
        return;
    m_context.reset();
}

void SoundServerWatcher::onContextState()
{
    switch (pa_context_get_state(m_context.get())) {
    case PA_CONTEXT_READY: {
        // Subscribed before the first refresh(), so that a change during the gathering is noticed
        // and leads to another round.
        pa_context_set_subscribe_callback(
            m_context.get(),
            [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
                static_cast<SoundServerWatcher*>(self)->refresh();
            },
            this);
        const auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        // Giving back the operation drops only this handle; the request itself goes on. The same
        // holds for the other requests here.
        if (pa_operation* op = pa_context_subscribe(m_context.get(), mask, nullptr, nullptr))
            pa_operation_unref(op);
        if (m_lostLogged)
            logInfo(u"[SoundServerWatcher] Connected to the sound server again");
        m_lostLogged = false;
        refresh();
        break;
    }
    // The steps on the way to ready need no action and fall to the default.
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        onLost();
        break;
    default:
        break;
    }
}

void SoundServerWatcher::onLost()
{
    // There is no context to ask when its creation failed in connect().
    const int error = m_context ? pa_context_errno(m_context.get()) : PA_ERR_INTERNAL;
    // Logged once per outage, not at each attempt; the flag falls when a context is ready again.
    if (!m_lostLogged)
        logError(u"[SoundServerWatcher] No sound server: %S, error = %d", pa_strerror(error), error);
    m_lostLogged = true;
    // The context is not freed inside its own callback; the reconnection replaces it.
    const bool hadPicture = m_snapshot.connected;
    m_snapshot = Snapshot{};
    // Replies still outstanding will not complete the old picture. A count left above 0 would make
    // the refresh() after the reconnection believe one is under way and wait forever.
    m_pendingParts = 0;
    m_refreshAgain = false;
    m_complete = true;
    pa_threaded_mainloop_signal(m_loop, 0);
    // One failure may arrive here twice, through the state callback and through connect(); a
    // single timer is kept.
    if (!m_reconnect) {
        struct timeval tv
        {};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, reconnectDelayUs);
        m_reconnect = m_api->time_new(m_api, &tv, &SoundServerWatcher::reconnectCallback, this);
    }
    // Attempts that fail while there is no picture anyway are not reported.
    if (hadPicture && m_changed)
        m_changed();
}

void SoundServerWatcher::reconnectCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                           void* self)
{
    auto* watcher = static_cast<SoundServerWatcher*>(self);
    api->time_free(event);
    // Cleared before connect(), because a failure in there calls onLost(), which sets the next
    // timer only when this is null.
    watcher->m_reconnect = nullptr;
    watcher->disconnect();
    watcher->connect();
}

// Events come in bursts (a card brings a sink, a source and its monitor): one picture is
// gathered at a time, and one more after it if events came meanwhile.
void SoundServerWatcher::refresh()
{
    if (!m_context || pa_context_get_state(m_context.get()) != PA_CONTEXT_READY)
        return;
    if (m_pendingParts > 0) {
        m_refreshAgain = true;
        return;
    }
    // Gathered apart from m_snapshot, so readers keep the last whole picture until the new one is
    // complete.
    m_pending = Snapshot{};
    m_pending.connected = true;
    const auto start = [this](pa_operation* op) {
        if (!op)
            return;
        // Replies are delivered by a later turn of the loop, so all requests are counted before
        // the first partDone() can run.
        ++m_pendingParts;
        pa_operation_unref(op);
    };
    start(pa_context_get_server_info(m_context.get(), &SoundServerWatcher::serverInfoCallback, this));
    start(pa_context_get_sink_info_list(m_context.get(), &SoundServerWatcher::sinkCallback, this));
    start(pa_context_get_source_info_list(m_context.get(), &SoundServerWatcher::sourceCallback, this));
}

void SoundServerWatcher::partDone()
{
    // With three requests started the count goes 3, 2, 1, 0, and only the last reply passes this
    // point.
    if (--m_pendingParts > 0)
        return;
    // Events came during the gathering, so this picture may mix old and new. It is dropped
    // unpublished and gathered afresh.
    if (m_refreshAgain) {
        m_refreshAgain = false;
        refresh();
        return;
    }
    // Many events, such as a volume change, leave the names and descriptions as they were and are
    // not reported.
    const bool changed = !(m_pending == m_snapshot);
    if (changed)
        logInfo(u"[SoundServerWatcher] Sound server: %d sinks, %d sources, default sink '%S', default source "
                u"'%S'",
                static_cast<int>(m_pending.sinks.size()), static_cast<int>(m_pending.sources.size()),
                m_pending.defaultSink, m_pending.defaultSource);
    m_snapshot = m_pending;
    m_complete = true;
    // Signalled even when nothing changed, since a waiter needs m_complete and not a difference.
    pa_threaded_mainloop_signal(m_loop, 0);
    // Runs on the loop's thread with its lock held. The function must be quick and must not call
    // snapshot() or another method that takes Lock: the loop's own thread may not lock it.
    if (changed && m_changed)
        m_changed();
}

void SoundServerWatcher::serverInfoCallback(pa_context*, const pa_server_info* info, void* self)
{
    auto* watcher = static_cast<SoundServerWatcher*>(self);
    // A failed request passes null; the part still counts as done, or the picture would never
    // complete.
    if (info) {
        watcher->m_pending.defaultSink = QByteArray(info->default_sink_name ? info->default_sink_name : "");
        watcher->m_pending.defaultSource =
            QByteArray(info->default_source_name ? info->default_source_name : "");
    }
    watcher->partDone();
}

void SoundServerWatcher::sinkCallback(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    auto* watcher = static_cast<SoundServerWatcher*>(self);
    // Called with 0 for each entry, then once with a positive value at the end or a negative one
    // on an error. Either way the part ends exactly once.
    if (eol != 0) {
        watcher->partDone();
        return;
    }
    if (info)
        watcher->m_pending.sinks.push_back(
            {QByteArray(info->name), descriptionFrom(info->description, info->name)});
}

void SoundServerWatcher::sourceCallback(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* watcher = static_cast<SoundServerWatcher*>(self);
    if (eol != 0) {
        watcher->partDone();
        return;
    }
    // A monitor only repeats what a sink plays: it is no microphone.
    if (info && info->monitor_of_sink == PA_INVALID_INDEX)
        watcher->m_pending.sources.push_back(
            {QByteArray(info->name), descriptionFrom(info->description, info->name)});
}

// Returns before anything has moved: the stream lists arrive later, and each stream of this
// process is then moved from the callback. An empty name leaves that direction alone.
void SoundServerWatcher::moveOurStreams(const QByteArray& sinkName, const QByteArray& sourceName)
{
    if (!m_loop)
        return;
    const Lock lock(m_loop);
    if (!m_context || pa_context_get_state(m_context.get()) != PA_CONTEXT_READY)
        return;
    // Kept in members because the callbacks outlive this call. A second call before the replies
    // arrive changes the target for the first one's streams too.
    m_moveToSink = sinkName;
    m_moveToSource = sourceName;
    if (!sinkName.isEmpty())
        if (pa_operation* op = pa_context_get_sink_input_info_list(
                m_context.get(), &SoundServerWatcher::sinkInputCallback, this))
            pa_operation_unref(op);
    if (!sourceName.isEmpty())
        if (pa_operation* op = pa_context_get_source_output_info_list(
                m_context.get(), &SoundServerWatcher::sourceOutputCallback, this))
            pa_operation_unref(op);
}

namespace {

bool isOurs(const pa_proplist* properties, const QByteArray& process)
{
    // Compares the process id as text. A stream that does not state one is not taken for ours.
    const char* owner = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return owner && process == owner;
}

} // namespace

void SoundServerWatcher::sinkInputCallback(pa_context* context, const pa_sink_input_info* info, int eol,
                                           void* self)
{
    auto* watcher = static_cast<SoundServerWatcher*>(self);
    // The end marker needs no handling, as these lists are not counted in m_pendingParts.
    if (eol != 0 || !info || !isOurs(info->proplist, watcher->m_ourProcess))
        return;
    // Asked for without a result callback, so a refused move goes unreported and the stream stays
    // where it was.
    if (pa_operation* op = pa_context_move_sink_input_by_name(
            context, info->index, watcher->m_moveToSink.constData(), nullptr, nullptr))
        pa_operation_unref(op);
}

void SoundServerWatcher::sourceOutputCallback(pa_context* context, const pa_source_output_info* info, int eol,
                                              void* self)
{
    auto* watcher = static_cast<SoundServerWatcher*>(self);
    // The recording side of the same selection: other programs' streams are left where they are.
    if (eol != 0 || !info || !isOurs(info->proplist, watcher->m_ourProcess))
        return;
    if (pa_operation* op = pa_context_move_source_output_by_name(
            context, info->index, watcher->m_moveToSource.constData(), nullptr, nullptr))
        pa_operation_unref(op);
}
