#include "engine/EchoTestGraph.h"

#include "app/Log.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>
#include <mediastreamer2/msvolume.h>

namespace {
constexpr int sampleRate = 8000;
constexpr int channels = 1;
} // namespace

bool EchoTestGraph::start(_MSSndCard* capture, _MSSndCard* playback)
{
    stop();
    if (!capture || !playback || !m_factory)
        return false;
    m_reader = ms_snd_card_create_reader(capture);
    m_volume = ms_factory_create_filter(m_factory, MS_VOLUME_ID);
    m_writer = ms_snd_card_create_writer(playback);
    if (!m_reader || !m_volume || !m_writer) {
        logError(u"[VoipEngine] The echo test could not be built");
        stop();
        return false;
    }
    int rate = sampleRate;
    int nchannels = channels;
    for (MSFilter* filter : {m_reader, m_volume, m_writer}) {
        ms_filter_call_method(filter, MS_FILTER_SET_SAMPLE_RATE, &rate);
        ms_filter_call_method(filter, MS_FILTER_SET_NCHANNELS, &nchannels);
    }
    ms_filter_link(m_reader, 0, m_volume, 0);
    ms_filter_link(m_volume, 0, m_writer, 0);
    m_linked = true;
    MSTickerParams params{};
    params.name = "Kavren echo test";
    params.prio = MS_TICKER_PRIO_NORMAL;
    m_ticker = ms_ticker_new_with_params(&params);
    ms_ticker_attach(m_ticker, m_reader);
    return true;
}

void EchoTestGraph::stop()
{
    if (m_ticker)
        ms_ticker_detach(m_ticker, m_reader);
    if (m_linked) {
        ms_filter_unlink(m_reader, 0, m_volume, 0);
        ms_filter_unlink(m_volume, 0, m_writer, 0);
        m_linked = false;
    }
    for (MSFilter** filter : {&m_reader, &m_volume, &m_writer}) {
        if (*filter)
            ms_filter_destroy(*filter);
        *filter = nullptr;
    }
    if (m_ticker)
        ms_ticker_destroy(m_ticker);
    m_ticker = nullptr;
}

float EchoTestGraph::levelDbm0() const
{
    float level = MS_VOLUME_DB_LOWEST;
    if (m_volume)
        ms_filter_call_method(m_volume, MS_VOLUME_GET, &level);
    return level;
}
