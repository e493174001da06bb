/*
 * Makes and starts a named libpulse threaded main loop and hands it out behind a shared pointer,
 * stopping and freeing it with the last owner.
 */
#include "audio/PulseThread.h"

#include "app/Log.h"

#include <pulse/thread-mainloop.h>

std::shared_ptr<PulseThread> PulseThread::start()
{
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop) {
        logError(u"[PulseThread] pa_threaded_mainloop_new failed");
        return nullptr;
    }
    pa_threaded_mainloop_set_name(loop, "kavren-pulse");
    if (pa_threaded_mainloop_start(loop) < 0) {
        logError(u"[PulseThread] pa_threaded_mainloop_start failed");
        pa_threaded_mainloop_free(loop);
        return nullptr;
    }
    return std::shared_ptr<PulseThread>(new PulseThread(loop));
}

PulseThread::PulseThread(pa_threaded_mainloop* loop)
    : m_loop(loop)
    , m_api(pa_threaded_mainloop_get_api(loop))
{}

PulseThread::~PulseThread()
{
    // Stopping joins the thread, so the caller must not hold the loop's lock here.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}
