/*
 * Builds a straight mediastreamer2 graph and runs it on its own ticker; the destructor takes it
 * down again. The constructor is private and start() sets m_ticker before it returns the chain, so
 * the destructor can use the ticker and the first filter unchecked.
 */
#include "engine/FilterChain.h"

#include <algorithm>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/msticker.h>

std::unique_ptr<FilterChain> FilterChain::start(std::initializer_list<MSFilter*> filters,
                                                const char* tickerName, int sampleRate, int channels)
{
    // An empty list is refused as well, because front() below and in the destructor needs a
    // filter.
    if (filters.size() == 0 || std::find(filters.begin(), filters.end(), nullptr) != filters.end()) {
        for (MSFilter* filter : filters)
            if (filter)
                ms_filter_destroy(filter);
        return nullptr;
    }
    std::unique_ptr<FilterChain> chain(new FilterChain(filters));
    for (MSFilter* filter : chain->m_filters) {
        ms_filter_call_method(filter, MS_FILTER_SET_SAMPLE_RATE, &sampleRate);
        ms_filter_call_method(filter, MS_FILTER_SET_NCHANNELS, &channels);
    }
    // Three filters give the links 0 to 1 and 1 to 2; a single filter gives none.
    for (std::size_t i = 1; i < chain->m_filters.size(); ++i)
        ms_filter_link(chain->m_filters[i - 1], 0, chain->m_filters[i], 0);
    MSTickerParams params{};
    params.name = tickerName;
    params.prio = MS_TICKER_PRIO_NORMAL;
    chain->m_ticker = ms_ticker_new_with_params(&params);
    ms_ticker_attach(chain->m_ticker, chain->m_filters.front());
    return chain;
}

FilterChain::FilterChain(std::vector<MSFilter*> filters)
    : m_filters(std::move(filters))
{}

FilterChain::~FilterChain()
{
    // The ticker's thread must stop running the filters before their links and memory go.
    ms_ticker_detach(m_ticker, m_filters.front());
    for (std::size_t i = 1; i < m_filters.size(); ++i)
        ms_filter_unlink(m_filters[i - 1], 0, m_filters[i], 0);
    for (MSFilter* filter : m_filters)
        ms_filter_destroy(filter);
    ms_ticker_destroy(m_ticker);
}
