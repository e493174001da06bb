/*
 * Loops the capture card's sound back to the playback card as 8 kHz mono, through a volume filter
 * that is queried for the level.
 */
#include "engine/EchoTestGraph.h"

#include "app/Log.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msvolume.h>

namespace {
constexpr int sampleRate = 8000;
constexpr int channels = 1;
} // namespace

bool EchoTestGraph::start(_MSSndCard* capture, _MSSndCard* playback)
{
    // Comes before the checks, so a start that fails also leaves no earlier loop running.
    stop();
    if (!capture || !playback || !m_factory)
        return false;
    m_chain = FilterChain::start({ms_snd_card_create_reader(capture),
                                  ms_factory_create_filter(m_factory, MS_VOLUME_ID),
                                  ms_snd_card_create_writer(playback)},
                                 "Kavren echo test", sampleRate, channels);
    if (!m_chain) {
        logError(u"[VoipEngine] The echo test could not be built");
        return false;
    }
    return true;
}

void EchoTestGraph::stop()
{
    m_chain.reset();
}

float EchoTestGraph::levelDbm0() const
{
    float level = MS_VOLUME_DB_LOWEST;
    // Index 1 is the volume filter, second in the list start() passes; a changed order there must
    // be followed here.
    if (m_chain)
        ms_filter_call_method(m_chain->filter(1), MS_VOLUME_GET, &level);
    return level;
}
