#pragma once

#include "app/FormatText.h"

#include <QByteArray>
#include <QString>
#include <cstdio>

// The program's one diagnostic log: a file of the user's own that support reads and the problem
// report uploads, removed when the program ends. The file is UTF-8 text (names with accents, the
// stack's own lines and the service's answers alike) with CR LF line ends; each information and
// error line is flushed at once. Whole lines are written under one lock, so lines from different
// threads never interleave.

enum class LogLineKind
{
    Info,
    Error
};

// The user's own folder of the log: "kavren" in $XDG_RUNTIME_DIR, else in $XDG_CACHE_HOME
// (~/.cache), created 0700; empty when neither can be made.
QString logDirectory();
// Opens (or empties) "pjsip.log" in logDirectory() and writes its first line.
void logOpen();
// The same at a given path; for tests and tools. The file is created 0600; a link, a file of
// another user or a file with a second name is refused (the program then runs without a log).
void logOpenAt(const QString& path);
// Closes the log and removes its file: the log lives only as long as the program.
void logClose();

// The local time of day that starts a log line: "HH:MM:SS.mmm". Read from the C library, which
// loads the time zone once, where Qt's clock looks at the zone file again for every line: the
// SIP stack writes tens of lines for each message it handles.
QByteArray logClockText();

// False also while a LogThreadSilence lives on the calling thread.
bool logIsWriting();
void logWriteLine(LogLineKind kind, const QString& text);
void logWriteRaw(const QString& text);

template <typename... Args> void logInfo(QStringView format, const Args&... args)
{
    if (logIsWriting())
        logWriteLine(LogLineKind::Info, formatText(format, args...));
}

template <typename... Args> void logError(QStringView format, const Args&... args)
{
    if (logIsWriting())
        logWriteLine(LogLineKind::Error, formatText(format, args...));
}

// Writes the formatted text without time stamp or line end.
template <typename... Args> void logRaw(const char* format, const Args&... args)
{
    if (logIsWriting())
        logWriteRaw(formatText(QString::fromUtf8(format), args...));
}

// The SIP stack's sink: its already formatted UTF-8 text, written when level is at most 4, not
// flushed.
void logStack(int level, const char* text, int length);

// While one lives, the information and error lines written on its thread are dropped; other
// threads write as usual. For a retried request whose failure is already on record.
class LogThreadSilence
{
public:
    LogThreadSilence();
    ~LogThreadSilence();
    LogThreadSilence(const LogThreadSilence&) = delete;
    LogThreadSilence& operator=(const LogThreadSilence&) = delete;
};

// While paused every writer drops its text; the problem report then reads the file through
// logStream(). logResume() moves the position back to the end.
void logPause();
void logResume();
std::FILE* logStream();
QString logPath();
