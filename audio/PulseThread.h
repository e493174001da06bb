#pragma once

#include <memory>

struct pa_mainloop_api;
struct pa_threaded_mainloop;

// One libpulse threaded main loop, running, for every client of the sound server in the program
// (the mixer and the engine's device watcher each keep their own context on it), so that they
// share one thread. Shared by its users; the loop stops when the last one lets go, after each has
// detached its context under the loop's lock.
class PulseThread
{
public:
    // A started loop, or null (logged) when libpulse cannot make one.
    static std::shared_ptr<PulseThread> start();
    ~PulseThread();
    PulseThread(const PulseThread&) = delete;
    PulseThread& operator=(const PulseThread&) = delete;

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_mainloop_api* api() const { return m_api; }

private:
    explicit PulseThread(pa_threaded_mainloop* loop);

    pa_threaded_mainloop* m_loop;
    pa_mainloop_api* m_api;
};
