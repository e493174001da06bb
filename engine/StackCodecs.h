#pragma once

#include <QString>
#include <linphone/core.h>
#include <vector>

// The SIP stack's audio codecs: which rows of the codec table it can use, and the one it offers
// first. Engine thread only.
class StackCodecs
{
public:
    explicit StackCodecs(LinphoneCore* core)
        : m_core(core)
    {}

    // The ids of the table that the stack can use, each switched on (the rest is logged and left
    // out). Everything else the stack has is switched off, except the codec every SIP peer
    // answers with: the offer stays small enough for one UDP datagram.
    std::vector<QString> usableIds(const std::vector<QString>& tableIds);
    // Offered besides the table: G.711 µ-law, which some peers answer with alone.
    static constexpr const char* alwaysOffered = "PCMU/8000/1";
    // Offers the codec first from now on. Throws the setPreferredCodec Exception when the stack
    // has no codec of that id.
    void prefer(const QString& codecId);
    void log() const;

private:
    LinphoneCore* m_core;
};
