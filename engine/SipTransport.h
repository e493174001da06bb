#pragma once

#include <BuildSettings.h>
#include <string_view>

// How the engine reaches the operator's SIP server, and how it protects a call's media. Over tls
// the SRTP keys (SDES) travel inside the encrypted signalling; over a plain transport they would
// be readable on the way, so SRTP goes with tls only.
enum class SipTransport
{
    Udp,
    Tcp,
    Tls,
};

enum class MediaEncryption
{
    None,
    SrtpOptional,  // SRTP offered; a far end without it gets a plain call
    SrtpMandatory, // SRTP or no call
};

// The words of the build settings (cmake/BuildSettings.cmake accepts no others).
constexpr SipTransport sipTransportNamed(std::string_view name)
{
    return name == "tls" ? SipTransport::Tls : name == "tcp" ? SipTransport::Tcp : SipTransport::Udp;
}

constexpr MediaEncryption mediaEncryptionNamed(std::string_view name)
{
    return name == "srtp-mandatory"  ? MediaEncryption::SrtpMandatory
           : name == "srtp-optional" ? MediaEncryption::SrtpOptional
                                     : MediaEncryption::None;
}

// The transport as a SIP URI names it.
constexpr const char* transportParameter(SipTransport transport)
{
    switch (transport) {
    case SipTransport::Tcp:
        return "tcp";
    case SipTransport::Tls:
        return "tls";
    case SipTransport::Udp:
        break;
    }
    return "udp";
}

inline constexpr SipTransport buildSipTransport = sipTransportNamed(BuildSettings::sipTransport);
inline constexpr MediaEncryption buildMediaEncryption = mediaEncryptionNamed(BuildSettings::mediaEncryption);
