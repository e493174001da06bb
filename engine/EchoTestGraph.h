#pragma once

#include "engine/FilterChain.h"

#include <memory>

struct _MSFactory;
struct _MSSndCard;

// The echo test outside a call: microphone → volume meter → speaker. Engine thread only.
class EchoTestGraph
{
public:
    explicit EchoTestGraph(_MSFactory* factory)
        : m_factory(factory)
    {}
    EchoTestGraph(const EchoTestGraph&) = delete;
    EchoTestGraph& operator=(const EchoTestGraph&) = delete;

    bool start(_MSSndCard* capture, _MSSndCard* playback);
    void stop();
    bool isRunning() const { return m_chain != nullptr; }
    // The looped signal's level in dBm0 (−120 when nothing runs).
    float levelDbm0() const;

private:
    _MSFactory* m_factory;
    std::unique_ptr<FilterChain> m_chain; // card reader → volume meter → card writer
};
