#pragma once

#include <memory>
#include <pulse/context.h>
#include <pulse/subscribe.h>

// Owns a libpulse context. Its callbacks are detached first, so nothing of the owner runs while
// the context goes away; then it is disconnected and released.
struct PulseContextDeleter
{
    void operator()(pa_context* context) const
    {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
using PulseContext = std::unique_ptr<pa_context, PulseContextDeleter>;
