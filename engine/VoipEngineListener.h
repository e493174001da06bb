#pragma once

#include <QString>

// Receiver of the engine's events (the main window). The engine calls it on its own thread,
// except onLinkQuality (on the probe thread); onInvitingCall comes while inviteCall waits for
// the engine thread. An implementation must accept calls from these threads.
class VoipEngineListener
{
public:
    // Registration failures that are no answer of the server (beside SIP's codes, which end at
    // 699): the secure connection to it failed. The status text gives the stack's reason.
    static constexpr int serverCertificateRefused = 1001; // the certificate could not be verified
    static constexpr int secureConnectionFailed = 1002;   // the TLS handshake failed otherwise

    // Every registration report: 200 "OK" on success, otherwise the server's code and phrase,
    // 408 "Request Timeout" when the server did not answer, or one of the codes above.
    virtual void onRegistrationStatus(const QString& accountUri, int statusCode,
                                      const QString& statusText) = 0;
    // Never called by the engine: whether the receiver still exists.
    virtual bool isAlive() = 0;
    // A call arrived while the engine was idle; the ring tone plays.
    virtual void onIncomingCall(const QString& remoteInfo) = 0;
    // inviteCall has started a call.
    virtual void onInvitingCall(const QString& destination) = 0;
    // A call (outgoing or incoming) was confirmed; destination is the last inviteCall's URI.
    virtual void onCallConfirmed(const QString& destination) = 0;
    // An outgoing call was turned away with a final answer of 400 or above (busy, not found,
    // declined, unavailable, ...): the server's code and phrase. Told just before
    // onCallDisconnected; receivers that show no reason need not implement it.
    virtual void onCallFailed(int statusCode, const QString& reasonPhrase)
    {
        static_cast<void>(statusCode);
        static_cast<void>(reasonPhrase);
    }
    // The call ended, however it ended.
    virtual void onCallDisconnected() = 0;
    // The link probe got a reply; text is "<ms> ms".
    virtual void onLinkQuality(int roundTripMs, const QString& text) = 0;
    // The sound server's devices changed (a card plugged in or out, the server gone or back); the
    // engine's lists are current. lostDevice names the device in use that went away (the audio
    // moved to the server's default); empty when nothing in use was lost.
    virtual void onSoundDevicesChanged(const QString& lostDevice) { Q_UNUSED(lostDevice); }

protected:
    ~VoipEngineListener() = default;
};
