#include "engine/TonePlayer.h"

#include "app/Log.h"

#include <cstring>
#include <mediastreamer2/dtmfgen.h>
#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>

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
    m_source = ms_factory_create_filter(m_factory, MS_VOID_SOURCE_ID);
    m_generator = ms_factory_create_filter(m_factory, MS_DTMF_GEN_ID);
    m_writer = ms_snd_card_create_writer(card);
    if (!m_source || !m_generator || !m_writer) {
        logError(u"[VoipEngine] The tone player could not be built");
        stop();
        return;
    }
    int rate = sampleRate;
    int nchannels = channels;
    for (MSFilter* filter : {m_source, m_generator, m_writer}) {
        ms_filter_call_method(filter, MS_FILTER_SET_SAMPLE_RATE, &rate);
        ms_filter_call_method(filter, MS_FILTER_SET_NCHANNELS, &nchannels);
    }
    ms_filter_link(m_source, 0, m_generator, 0);
    ms_filter_link(m_generator, 0, m_writer, 0);
    m_linked = true;
    MSTickerParams params{};
    params.name = "Kavren tones";
    params.prio = MS_TICKER_PRIO_NORMAL;
    m_ticker = ms_ticker_new_with_params(&params);
    ms_ticker_attach(m_ticker, m_source);
    m_cadence = &cadence;
    m_next = 0;
    m_nextStart = std::chrono::steady_clock::now();
    tick(m_nextStart);
}

void TonePlayer::stop()
{
    if (m_ticker)
        ms_ticker_detach(m_ticker, m_source);
    if (m_linked) {
        ms_filter_unlink(m_source, 0, m_generator, 0);
        ms_filter_unlink(m_generator, 0, m_writer, 0);
        m_linked = false;
    }
    for (MSFilter** filter : {&m_source, &m_generator, &m_writer}) {
        if (*filter)
            ms_filter_destroy(*filter);
        *filter = nullptr;
    }
    if (m_ticker)
        ms_ticker_destroy(m_ticker);
    m_ticker = nullptr;
    m_cadence = nullptr;
}

void TonePlayer::tick(std::chrono::steady_clock::time_point now)
{
    if (!m_ticker || !m_cadence || m_cadence->segments.empty() || now < m_nextStart)
        return;
    const Segment& segment = m_cadence->segments[m_next];
    playSegment(segment);
    // Timed from the cadence's own schedule, so the engine's tick jitter does not add up.
    m_nextStart += std::chrono::milliseconds(segment.onMs + segment.offMs);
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
    ms_filter_call_method(m_generator, MS_DTMF_GEN_PLAY_CUSTOM, &tone);
}
