/*
 * Plays call-progress tones by handing a DTMF generator one tone at a time. start() builds the
 * filter chain and plays the first segment itself. Later segments depend on the owner calling
 * tick() repeatedly, which returns at once until the next one is due. stop() drops the chain,
 * which also makes further ticks do nothing.
 */
#include "engine/TonePlayer.h"

#include "app/Log.h"

#include <cstring>
#include <mediastreamer2/dtmfgen.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>

namespace {

constexpr int sampleRate = 8000;
constexpr int channels = 1;
constexpr float toneAmplitude = 0.5f; // about −6 dBm0

} // namespace

const TonePlayer::Cadence& TonePlayer::ringback()
{
    static const Cadence cadence{440, 480, {{2000, 4000}}};
    return cadence;
}

const TonePlayer::Cadence& TonePlayer::ring()
{
    static const Cadence cadence{800, 640, {{200, 100}, {200, 100}, {200, 3000}}};
    return cadence;
}

void TonePlayer::start(_MSSndCard* card, const Cadence& cadence)
{
    stop();
    if (!card || !m_factory)
        return;
    m_chain = FilterChain::start({ms_factory_create_filter(m_factory, MS_VOID_SOURCE_ID),
                                  ms_factory_create_filter(m_factory, MS_DTMF_GEN_ID),
                                  ms_snd_card_create_writer(card)},
                                 "Kavren tones", sampleRate, channels);
    if (!m_chain) {
        logError(u"[VoipEngine] The tone player could not be built");
        return;
    }
    // Only the address is kept, so the cadence must outlive the playback.
    m_cadence = &cadence;
    m_next = 0;
    m_nextStart = std::chrono::steady_clock::now();
    tick(m_nextStart);
}

void TonePlayer::stop()
{
    m_chain.reset();
    m_cadence = nullptr;
}

void TonePlayer::tick(std::chrono::steady_clock::time_point now)
{
    if (!m_chain || !m_cadence || m_cadence->segments.empty() || now < m_nextStart)
        return;
    const Segment& segment = m_cadence->segments[m_next];
    playSegment(segment);
    // Timed from the cadence's own schedule, so the engine's tick jitter does not add up.
    m_nextStart += std::chrono::milliseconds(segment.onMs + segment.offMs);
    // After a long stall the schedule restarts from now, so missed tones are not played in a
    // burst: a 200 + 100 ms segment ticked 1000 ms late would otherwise leave the next start 700
    // ms in the past.
    if (m_nextStart < now)
        m_nextStart = now;
    m_next = (m_next + 1) % m_cadence->segments.size();
}

void TonePlayer::playSegment(const Segment& segment)
{
    MSDtmfGenCustomTone tone;
    std::memset(&tone, 0, sizeof tone);
    std::strncpy(tone.tone_name, "kavren", sizeof tone.tone_name - 1);
    tone.duration = segment.onMs;
    tone.frequencies[0] = m_cadence->frequency1;
    tone.frequencies[1] = m_cadence->frequency2;
    tone.amplitude = toneAmplitude;
    tone.interval = 0;
    tone.repeat_count = 0;
    // Index 1 is the generator's place in the list given to FilterChain::start().
    ms_filter_call_method(m_chain->filter(1), MS_DTMF_GEN_PLAY_CUSTOM, &tone);
}
