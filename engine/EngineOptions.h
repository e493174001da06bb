#pragma once

#include "engine/SipTransport.h"

#include <BuildSettings.h>
#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

class SoundServer;

// How the engine is set up: seams for tests and benchmarks. A default-constructed set is the
// program's. The engine's waits (registration, shutdown, the sound server) are here, so that tests
// run them in milliseconds where the time itself is not what they check.
struct EngineOptions
{
    QByteArray probeAddress; // empty: the build's probe address
    bool startProbe = true;  // false: init does not start the probe
    // false: no echo canceller, for a peer whose microphone is meant to hear its speaker (the
    // simulator's echo number); the program keeps the stack's canceller.
    bool echoCancellation = true;
    // false: init does not listen to the system's network changes and wake-ups (the watches exist
    // and tests drive them).
    bool watchSystem = true;
    // Where the customer's choice of sound devices is remembered across runs (empty: the
    // program's settings file); rememberDevices false neither reads nor writes it.
    QString deviceChoiceFile;
    bool rememberDevices = true;
    // The program's connection to the sound server (shared with the mixer); null: one of its own.
    std::shared_ptr<SoundServer> soundServer;

    // The SIP transport and the media encryption (the build's by default), and a PEM file of CAs
    // trusted for the server's certificate besides the system's (empty: the system's only).
    SipTransport transport = buildSipTransport;
    MediaEncryption mediaEncryption = buildMediaEncryption;
    QString caFile = QString::fromUtf8(BuildSettings::sipCaFile);
    // Over tcp and tls: after a lost connection the stack registers again at once; when that
    // fails it tries again after this wait (its own default is a minute).
    std::chrono::milliseconds connectionRetry{3000};
    // Over tcp and tls: a lost connection that the stack's tries have not mended within this grace
    // is reported as a registration failure (over UDP a silent server shows after
    // registrationNoAnswer); a registrar's restart stays within it.
    std::chrono::milliseconds connectionLossGrace{15000};

    // Registration. A REGISTER without answer is reported as 408 after registrationNoAnswer.
    std::chrono::milliseconds registrationNoAnswer{32000};
    // How long a registration lasts before it is renewed: a binding the server lost is noticed
    // within this time.
    std::chrono::seconds registrationInterval{300};
    // After a failed registration the engine tries again after registrationFirstWait, doubled with
    // every further failure up to registrationLongestWait.
    std::chrono::milliseconds registrationFirstWait{5000};
    std::chrono::milliseconds registrationLongestWait{60000};
    // While the registration looks valid and no call runs, the registrar is asked this often
    // whether it still holds the binding (it may have restarted and forgotten it), so that a lost
    // binding is registered again within this time rather than at the renewal; 0: never. The
    // longest such a question waits for its answer.
    std::chrono::milliseconds bindingCheckPeriod{25000};
    std::chrono::milliseconds bindingCheckAnswerWait{8000};

    // Calls: the session timer (RFC 4028) the engine asks for itself (0: none, the build's
    // setting), and the shortest one it keeps when a far end or proxy asks for it (a shorter one
    // would be refreshed every few moments: such a call is ended).
    std::chrono::seconds sessionExpires{BuildSettings::sessionExpires};
    std::chrono::seconds shortestSessionTimer{90};

    // When the engine ends: the longest the stack runs on for its calls to close (the BYE
    // answered), then to un-register and stop. A live server answers both in a round trip or two;
    // a silent one must not keep the desktop's logout or shutdown waiting, which gives a program
    // a few seconds.
    std::chrono::milliseconds callCloseWait{1000};
    std::chrono::milliseconds shutdownWait{2000};

    // The sound server: the longest init waits for its first picture of the devices, and how long
    // its news must have been quiet before the devices are looked at again (they come in bursts).
    std::chrono::milliseconds soundServerFirstPicture{2000};
    std::chrono::milliseconds soundServerSettle{150};
};
