#pragma once

#include "app/CHandle.h"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

// A context's callbacks are detached first, so nothing of its owner runs while it goes away; then
// it is disconnected and released.
inline void releasePulseContext(pa_context* context)
{
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

// A running loop is stopped (its thread joined) before it is freed.
inline void releasePulseLoop(pa_threaded_mainloop* loop)
{
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

using PulseContext = CHandle<pa_context, &releasePulseContext>;
using PulseLoop = CHandle<pa_threaded_mainloop, &releasePulseLoop>;
// Every operation libpulse starts is given back through this owner. Letting go of one does not
// cancel it: its answer still reaches its callback while the context lives.
using PulseOperation = CHandle<pa_operation, &pa_operation_unref>;
