#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QTime>

#include <mutex>

namespace {

constexpr int stackLogLevel = 4;

// The log's process-wide state: its path, its stream and the pause flag, behind one lock.
struct LogState
{
    std::mutex mutex;
    QString path;
    std::FILE* stream = nullptr;
    bool paused = false;
};

LogState& state()
{
    static LogState instance;
    return instance;
}

// How many LogThreadSilence objects live on this thread.
thread_local int silencedOnThisThread = 0;

// The single-byte form: U+0000..U+00FF as that byte, anything else as "?"; "\n" becomes CR LF.
QByteArray toSingleBytes(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'\n')
            bytes += "\r\n";
        else
            bytes += unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    return bytes;
}

QString timePrefix(LogLineKind kind)
{
    const QTime now = QTime::currentTime();
    const QStringView tag = kind == LogLineKind::Info ? u"RudeZudiz      " : u"RudeZudiz Error  ";
    return formatText(u" %2.2d:%2.2d:%2.2d.%3.3d %s", now.hour(), now.minute(), now.second(), now.msec(),
                      tag.toString());
}

// Callers hold the lock.
void writeLocked(LogState& s, const QByteArray& bytes, bool flush)
{
    if (!s.stream || s.paused)
        return;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), s.stream);
    if (flush)
        std::fflush(s.stream);
}

} // namespace

void logOpen()
{
    logOpenAt(QDir::tempPath() + QStringLiteral("/pjsip.log"));
}

void logOpenAt(const QString& path)
{
    {
        auto& s = state();
        const std::scoped_lock lock(s.mutex);
        if (s.stream)
            std::fclose(s.stream);
        s.path = path;
        s.paused = false;
        s.stream = std::fopen(QFile::encodeName(path).constData(), "w+b");
    }
    logInfo(u"Logfile '%s' created OK", path);
}

void logClose()
{
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    if (!s.stream)
        return;
    std::fclose(s.stream);
    s.stream = nullptr;
    QFile::remove(s.path);
}

LogThreadSilence::LogThreadSilence()
{
    ++silencedOnThisThread;
}

LogThreadSilence::~LogThreadSilence()
{
    --silencedOnThisThread;
}

bool logIsWriting()
{
    if (silencedOnThisThread > 0)
        return false;
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    return s.stream && !s.paused;
}

void logWriteLine(LogLineKind kind, const QString& text)
{
    const QByteArray bytes = toSingleBytes(QString(timePrefix(kind) + text + u'\n'));
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    writeLocked(s, bytes, true);
}

void logWriteRaw(const QString& text)
{
    const QByteArray bytes = toSingleBytes(text);
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    writeLocked(s, bytes, true);
}

void logStack(int level, const char* text, int length)
{
    if (level > stackLogLevel || !text || length <= 0)
        return;
    QByteArray bytes;
    bytes.reserve(length + 8);
    for (int i = 0; i < length; ++i) {
        if (text[i] == '\n')
            bytes += "\r\n";
        else
            bytes += text[i];
    }
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    writeLocked(s, bytes, false);
}

void logPause()
{
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    s.paused = true;
    if (s.stream)
        std::fflush(s.stream);
}

void logResume()
{
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    s.paused = false;
    if (s.stream)
        std::fseek(s.stream, 0, SEEK_END);
}

std::FILE* logStream()
{
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    return s.stream;
}

QString logPath()
{
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    return s.path;
}
