#pragma once

struct _MSFactory;
struct _MSFilter;
struct _MSSndCard;
struct _MSTicker;

// The echo test outside a call: microphone → volume meter → speaker. Engine thread only.
class EchoTestGraph
{
public:
    explicit EchoTestGraph(_MSFactory* factory)
        : m_factory(factory)
    {}
    ~EchoTestGraph() { stop(); }
    EchoTestGraph(const EchoTestGraph&) = delete;
    EchoTestGraph& operator=(const EchoTestGraph&) = delete;

    bool start(_MSSndCard* capture, _MSSndCard* playback);
    void stop();
    bool isRunning() const { return m_ticker != nullptr; }
    // The looped signal's level in dBm0 (−120 when nothing runs).
    float levelDbm0() const;

private:
    _MSFactory* m_factory;
    _MSTicker* m_ticker = nullptr;
    bool m_linked = false;
    _MSFilter* m_reader = nullptr;
    _MSFilter* m_volume = nullptr;
    _MSFilter* m_writer = nullptr;
};
