#include "engine/AccountRegistration.h"
#include "engine/SdesKey.h"
#include "engine/TlsFailureWatch.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// What the stack logs (its own words, abridged) around a handshake.
constexpr const char* start =
    "Channel [0x1]: Connected at TCP level, now doing TLS handshake with cname=127.0.0.1";
constexpr const char* caOk = "Found certificate depth=[1], flags=[]:\ncert. version : 3";
constexpr const char* serverOk = "Found certificate depth=[0], flags=[]:\ncert. version : 3";
constexpr const char* serverExpired = "Found certificate depth=[0], flags=[expired ]:\ncert. version : 3";
constexpr const char* serverOtherName = "Found certificate depth=[0], flags=[CN-mismatch ]:";
constexpr const char* verifyFailed =
    "Channel [0x1]: SSL handshake failed : X509 - Certificate verification failed, e.g. CRL, CA or "
    "signature check failed";
constexpr const char* garbage =
    "Channel [0x1]: SSL handshake failed : SSL - An invalid SSL record was received";

} // namespace

// The stack's log lines of a handshake make a failure of the right kind with the stack's reason;
// a handshake that succeeds, or lines of anything else, make none; the findings of an earlier
// handshake do not colour a later one.
TEST(TlsFailureWatch, TheStacksLinesOfAHandshakeNameItsFailure)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> lines;
        std::optional<bool> certificate; // none: no failure
        const char* reason;
    };
    const Case cases[] = {
        {"accepted", {start, caOk, serverOk, "SSL handshake finished, SSL version is [TLSv1.2]"}, {}, ""},
        {"expired",
         {start, caOk, serverExpired, verifyFailed},
         true,
         "X509 - Certificate verification failed, e.g. CRL, CA or signature check failed (expired)"},
        {"other name", {start, caOk, serverOtherName, verifyFailed}, true, "(CN-mismatch)"},
        {"garbage from the server", {start, garbage}, false, "SSL - An invalid SSL record was received"},
        {"findings of an earlier handshake", {start, serverExpired, start, garbage}, false, "received"},
        {"unrelated lines",
         {"Refresher [0x2]: scheduling next timer", "channel [0x1]: entering state ERROR"},
         {},
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TlsFailureWatch watch;
        {
            const TlsFailureWatch::Scope scope(watch);
            for (const char* line : test.lines)
                TlsFailureWatch::stackLogged(line);
        }
        // Lines of the thread after the scope closed are not the watch's.
        TlsFailureWatch::stackLogged(verifyFailed);
        const std::optional<TlsFailureWatch::Failure> failure = watch.take();
        ASSERT_EQ(failure.has_value(), test.certificate.has_value());
        if (failure) {
            EXPECT_EQ(failure->certificate, *test.certificate);
            EXPECT_TRUE(failure->reason.endsWith(QLatin1String(test.reason)))
                << failure->reason.toStdString();
        }
        EXPECT_FALSE(watch.take()) << "taken once";
    }
}

TEST(AccountRegistration, TheRegistrarUriNamesEveryTransportButUdp)
{
    EXPECT_EQ(AccountRegistration::registrarUri("kavren.example", SipTransport::Udp), "sip:kavren.example");
    EXPECT_EQ(AccountRegistration::registrarUri("kavren.example", SipTransport::Tcp),
              "sip:kavren.example;transport=tcp");
    EXPECT_EQ(AccountRegistration::registrarUri("127.0.0.1:5061", SipTransport::Tls),
              "sip:127.0.0.1:5061;transport=tls");
}

// A key of its suite's length passes, one too short or too long does not; what is not a key of a
// known suite is left to the stack.
TEST(SdesKey, AKeyMustHaveTheLengthOfItsSuite)
{
    const QByteArray key30 = QByteArray(30, 'k').toBase64();
    const QByteArray key46 = QByteArray(46, 'k').toBase64();
    const struct
    {
        QByteArray attribute;
        bool fits;
    } cases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key30, true},
        {"1 AES_CM_128_HMAC_SHA1_32 inline:" + key30 + "|2^20|1:4", true},
        {"3 AES_256_CM_HMAC_SHA1_80 inline:" + key46, true},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:c2hvcnQ=", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key46, false},
        {"3 AES_256_CM_HMAC_SHA1_80 inline:" + key30, false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key30 + ";inline:c2hvcnQ=", false},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:not*base64", false},
        {"1 AES_CM_128_HMAC_SHA1_80 key:" + key30, false},
        {"1 NOT_A_SUITE inline:c2hvcnQ=", true},
        {"1 AES_CM_128_HMAC_SHA1_80", true},
        {"", true},
    };
    for (const auto& test : cases)
        EXPECT_EQ(sdesKeyFitsSuite(test.attribute), test.fits) << test.attribute.constData();
}
