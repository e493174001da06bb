#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

struct _MSFilter;
struct _MSTicker;

// A mediastreamer2 graph of filters linked one after the other (output 0 to input 0), run by a
// ticker of its own from the first filter. It is built whole or not at all, and taken apart in the
// one order the library allows: the ticker detached, the links undone, the filters and the ticker
// destroyed. Engine thread only.
class FilterChain
{
public:
    // Takes the filters (the non-null ones are destroyed when one is missing), sets the sample
    // rate and channel count on each, links them and starts the ticker; null when a filter is
    // missing.
    static std::unique_ptr<FilterChain> start(std::initializer_list<_MSFilter*> filters,
                                              const char* tickerName, int sampleRate, int channels);
    ~FilterChain();
    FilterChain(const FilterChain&) = delete;
    FilterChain& operator=(const FilterChain&) = delete;

    _MSFilter* filter(std::size_t index) const { return m_filters.at(index); }

private:
    explicit FilterChain(std::vector<_MSFilter*> filters);

    std::vector<_MSFilter*> m_filters;
    _MSTicker* m_ticker = nullptr;
};
