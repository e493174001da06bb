#pragma once

#include "engine/FilterChain.h"

#include <chrono>
#include <memory>
#include <vector>

struct _MSFactory;
struct _MSSndCard;

// A repeating two-frequency cadence on the sound card: void source → DTMF generator → card
// writer. The graph exists only while a cadence plays. Engine thread only; tick() starts each
// tone of the cadence on time (uneven pauses included).
class TonePlayer
{
public:
    struct Segment
    {
        int onMs;
        int offMs;
    };
    struct Cadence
    {
        int frequency1;
        int frequency2;
        std::vector<Segment> segments;
    };

    // "ringback": 440 + 480 Hz, 2 s on, 4 s off.
    static const Cadence& ringback();
    // "ring": 800 + 640 Hz, three 200 ms tones with pauses of 100, 100 and 3000 ms.
    static const Cadence& ring();

    explicit TonePlayer(_MSFactory* factory)
        : m_factory(factory)
    {}
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Plays the cadence on the card until stop(); a running cadence is replaced.
    void start(_MSSndCard* card, const Cadence& cadence);
    void stop();
    void tick(std::chrono::steady_clock::time_point now);
    bool isPlaying() const { return m_chain != nullptr; }
    const Cadence* cadence() const { return m_cadence; }

private:
    void playSegment(const Segment& segment);

    _MSFactory* m_factory;
    std::unique_ptr<FilterChain> m_chain; // void source → DTMF generator → card writer
    const Cadence* m_cadence = nullptr;
    std::size_t m_next = 0;
    std::chrono::steady_clock::time_point m_nextStart;
};
