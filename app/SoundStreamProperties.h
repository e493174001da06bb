#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

// How the program's sound streams present themselves to the desktop's sound server: as a phone's,
// so that the desktop pauses its music during a call (PulseAudio's role-cork, PipeWire's policy),
// and with the program's name, icon and desktop entry in the desktop's volume mixer. libpulse
// takes them from PULSE_PROP for every connection the process makes and the server hands them
// on to the connection's streams: the one way into the SIP stack's own sound driver, which sets
// no properties of its own.

// The properties in libpulse's text form: media.role, application.name, .icon_name and .id.
QByteArray soundStreamProperties();

// Puts them into the process's environment. Called once at start, before any thread runs and
// before any connection to the sound server is made.
void nameSoundStreams();

// The environment for the programs the program starts (the browser, the sound settings): without
// the properties, so that their sounds are their own and not a phone's.
QProcessEnvironment childProcessEnvironment();
