#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

// The file's form: UTF-8, with every "\n" written as CR LF.
QByteArray toFileBytes(QStringView text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', "\r\n");
    return bytes;
}

QString timePrefix(LogLineKind kind)
{
    const QStringView tag = kind == LogLineKind::Info ? u"RudeZudiz      " : u"RudeZudiz Error  ";
    return u' ' + QString::fromLatin1(logClockText()) + u' ' + tag.toString();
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

using FileStatus = struct stat;

// Opens the log file for this user alone. The file may hold contacts, web-session challenges and
// SIP traffic, so a link is never followed, a file of another user or with a second name is
// refused, and the file is readable by its owner only. It is emptied once it is known to be ours.
std::FILE* openPrivately(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    FileStatus info{};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                      info.st_nlink == 1 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::ftruncate(fd, 0) == 0;
    std::FILE* const stream = ours ? ::fdopen(fd, "w+b") : nullptr;
    if (!stream)
        ::close(fd);
    return stream;
}

// The program's own folder inside `base`: created 0700 when missing; an existing one must be a
// real folder of this user, and is closed to everyone else.
bool makePrivateFolder(const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    FileStatus info{};
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0 || ::chmod(name.constData(), S_IRWXU) == 0);
}

// The absolute folder that an XDG variable names; empty when it is unset or relative.
QString xdgFolder(const char* variable)
{
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

} // namespace

QByteArray logClockText()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                                     local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    return {text, length};
}

QString logDirectory()
{
    QStringList bases;
    if (const QString runtime = xdgFolder("XDG_RUNTIME_DIR");
        !runtime.isEmpty() && QFileInfo(runtime).isDir())
        bases << runtime;
    const QString cache = xdgFolder("XDG_CACHE_HOME");
    bases << (cache.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : cache);
    for (const QString& base : bases) {
        QString folder = base + QStringLiteral("/kavren");
        if (QDir().mkpath(base) && makePrivateFolder(folder))
            return folder;
    }
    return {};
}

void logOpen()
{
    const QString folder = logDirectory();
    logOpenAt(folder.isEmpty() ? QString() : folder + QStringLiteral("/pjsip.log"));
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
        s.stream = path.isEmpty() ? nullptr : openPrivately(path);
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
    const QByteArray bytes = toFileBytes(QString(timePrefix(kind) + text + u'\n'));
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    writeLocked(s, bytes, true);
}

void logWriteRaw(const QString& text)
{
    const QByteArray bytes = toFileBytes(text);
    auto& s = state();
    const std::scoped_lock lock(s.mutex);
    writeLocked(s, bytes, true);
}

void logStack(int level, const char* text, int length)
{
    if (level > stackLogLevel || !text || length <= 0)
        return;
    const QByteArrayView raw(text, length);
    // The stack writes UTF-8; a peer's bytes that are not (a malformed header it quotes) become
    // U+FFFD, so that the file stays one readable UTF-8 text.
    const QByteArray bytes =
        raw.isValidUtf8() ? raw.toByteArray().replace('\n', "\r\n") : toFileBytes(QString::fromUtf8(raw));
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
