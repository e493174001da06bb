/*
 * Drives a linphonec process as a SIP peer for the benchmarks. The constructor writes a private
 * configuration and starts the program; after that, commands go to its standard input, while
 * results are looked for in two buffers, one fed from its console output and one from its log
 * file. Waiting consumes what it matched, and sending a command first drops what was buffered, so
 * an answer is never taken from an earlier exchange. Times are in milliseconds, with -1 for text
 * that did not come. The last function stands apart and reads a process's memory use from /proc.
 */
#include "Linphonec.h"

#include "support/TestProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

Linphonec::Linphonec(const QString& domain, const QString& realm, const QString& user,
                     const QString& password, bool autoAnswer, const QString& pulseServer)
{
    const QString rc = m_dir.filePath(QStringLiteral("linphonerc"));
    QFile file(rc);
    if (file.open(QIODevice::WriteOnly)) {
        // No GRUU (the stack's default tags less "gruu"): Kamailio hands one out and does not route it.
        QString text =
            QStringLiteral(
                "[sip]\nsip_port=%1\nsip_tcp_port=0\nsip_tls_port=0\ninc_timeout=3600\ndefault_proxy=0\n"
                "supported=replaces, outbound\n"
                "[rtp]\naudio_rtp_port=%2\n[video]\nenabled=0\ncapture=0\ndisplay=0\n"
                "[storage]\nuri=%3\n")
                .arg(freeUdpPort())
                .arg(freeUdpPort())
                .arg(m_dir.filePath(QStringLiteral("linphone.db")));
        // The four values go in with one arg() call, which replaces the markers in a single pass;
        // with chained calls a password containing "%4" would itself be altered.
        if (!user.isEmpty())
            text += QStringLiteral("[proxy_0]\nreg_proxy=sip:%1\nreg_identity=sip:%2@%1\nreg_expires=3600\n"
                                   "reg_sendregister=1\npublish=0\nreg_route=sip:%1;lr\n"
                                   "[auth_info_0]\nusername=%2\npasswd=%3\nrealm=%4\n")
                        .arg(domain, user, password, realm);
        file.write(text.toUtf8());
        file.close();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), pulseServer);
    // Keeps the program's files under the home directory away from the user's own.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The stack's own log tells when the registration succeeded: linphonec prints nothing then, and
    // asking it on its input would hold its loop back (it runs the stack only while the input is idle).
    m_logPath = m_dir.filePath(QStringLiteral("linphonec.log"));
    QStringList arguments{QStringLiteral("-c"), rc,       QStringLiteral("-d"), QStringLiteral("6"),
                          QStringLiteral("-l"), m_logPath};
    if (autoAnswer)
        arguments << QStringLiteral("-a");
    // An interrupted benchmark must not leave a busy linphonec behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(QStringLiteral("linphonec"), arguments);
    m_process.waitForStarted(5000);
}

Linphonec::~Linphonec()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("quit\n");
        // A regular quit gets five seconds; a process that hangs is then killed and reaped.
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

void Linphonec::readLog()
{
    QFile log(m_logPath);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_logRead))
        return;
    const QByteArray fresh = log.readAll();
    // Only whole lines count; a part line is read again with the rest.
    const qsizetype end = fresh.lastIndexOf('\n') + 1;
    // If the unread part is "ab\ncd", the newline is at 2 and end is 3: "ab" is taken, and the
    // next read starts at "cd". Without a newline, end is 0 and nothing is consumed.
    m_logRead += end;
    m_logSeen += fresh.left(end);
}

bool Linphonec::waitFor(const QByteArray& expect, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The buffers are searched before the time is checked, so text that is already there
        // succeeds even with a zero timeout, and the last read is still searched after the process
        // has ended.
        for (QByteArray* seen : {&m_seen, &m_logSeen}) {
            const qsizetype at = seen->indexOf(expect);
            if (at >= 0) {
                // Everything up to and including the match goes, so a second wait for the same
                // text needs a new occurrence; later text stays.
                seen->remove(0, at + expect.size());
                return true;
            }
        }
        if (timer.elapsed() > timeout.count() || m_process.state() == QProcess::NotRunning)
            return false;
        // New log lines do not wake this call, so its short limit also sets how often the log is
        // looked at.
        m_process.waitForReadyRead(2);
        m_seen += m_process.readAll();
        readLog();
    }
}

double Linphonec::waitRegistered(std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    return waitFor("to [LinphoneRegistrationOk]", timeout) ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

double Linphonec::command(const QByteArray& line, const QByteArray& expect, std::chrono::milliseconds timeout)
{
    m_seen += m_process.readAll();
    m_seen.clear();
    readLog();
    // Old text is dropped before the line is sent, otherwise an earlier identical answer would
    // match at once and give a false time.
    m_logSeen.clear();
    QElapsedTimer timer;
    timer.start();
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(1000);
    if (expect.isEmpty())
        return 0;
    return waitFor(expect, timeout) ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

QByteArray Linphonec::collect(const QByteArray& line, std::chrono::milliseconds wait)
{
    m_seen += m_process.readAll();
    m_seen.clear();
    m_process.write(line + '\n');
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    // The full wait is always spent, because nothing in the output is taken as the end of an
    // answer.
    while (timer.elapsed() < wait.count()) {
        m_process.waitForReadyRead(10);
        output += m_process.readAll();
    }
    return output;
}

// Leaves the wanted codec as the only enabled one among those listed. For PCMU at 8000, an entry
// "0: PCMU (8000) disabled" sets wanted to 0, while "1: GSM (8000) enabled" is disabled by its
// index. If the codec is not listed, the others have been disabled all the same and the result is
// false.
bool Linphonec::selectCodec(const QString& mime, int rate)
{
    const QString list = QString::fromUtf8(collect("codec list", std::chrono::milliseconds(500)));
    const QRegularExpression entry(QStringLiteral("(\\d+): (\\S+) \\((\\d+)\\) (enabled|disabled)"));
    int wanted = -1;
    for (auto it = entry.globalMatch(list); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QByteArray index = match.captured(1).toLatin1();
        if (match.captured(2).compare(mime, Qt::CaseInsensitive) == 0 && match.captured(3).toInt() == rate)
            wanted = match.captured(1).toInt();
        else if (match.captured(4) == u"enabled")
            command("codec disable " + index, "");
    }
    if (wanted >= 0)
        command("codec enable " + QByteArray::number(wanted), "");
    return wanted >= 0;
}

long rssKiBOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // A line "VmRSS:  5120 kB" loses its first six characters and the blanks, and the part before
    // the next space gives 5120. A process that has gone has no such file, which gives -1.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}
