// 200 VoipConfig::authorize round trips against the operator simulator beside 200 plain libcurl
// GETs of the same address, in the same run, alternating in blocks so both see the same load.
// Both open a fresh connection per request, as every account-service operation does. Prints
// both figures and their ratio (target: at most 1.2).
#include "BuildSettings.h"
#include "account/VoipConfig.h"
#include "app/Log.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>

namespace {

// Must stay a multiple of block: 200 / 25 gives 8 turns of the loop, and the averages divide by
// this number.
constexpr int roundTrips = 200;
constexpr int block = 25;
const QString pin = QStringLiteral("1234567890");
const QString os = QStringLiteral("Debian GNU/Linux 12 6.1 Build 0");

// libcurl may deliver a body in several pieces, hence the append. Returning any other number than
// the bytes received would make it abort the transfer.
size_t keep(char* data, size_t size, size_t n, void* user)
{
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * n));
    return size * n;
}

// CPU time of this process: steadier than the wall clock on a busy machine.
std::chrono::nanoseconds cpuNow()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool plainGet(const QByteArray& url)
{
    // A new handle for each request has no connection to reuse, so the cost of connecting is part
    // of every figure.
    CURL* h = curl_easy_init();
    QByteArray body;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // libcurl writes the response code through a pointer to long, so this must not be a smaller
    // type.
    long status = 0;
    // The order matters: the status is read only after a transfer that succeeded, and compared
    // only once it has been filled in.
    const bool ok = curl_easy_perform(h) == CURLE_OK &&
                    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
                    body.startsWith("OK\n");
    curl_easy_cleanup(h);
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    logOpenAt(dir.filePath(QStringLiteral("pjsip.log")));

    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(KAVREN_OPERATOR_SIM), {"--port", "0", "--data", QStringLiteral(KAVREN_SIM_DATA),
                                                    "--reports", dir.filePath("reports")});
    const QRegularExpression listening(QStringLiteral("listening on (http://[0-9.]+:\\d+)"));
    QByteArray output;
    // The line may arrive in pieces, so the output is gathered until the pattern matches. The loop
    // also ends when nothing comes for 10 seconds or the process is gone, and base is then empty.
    while (!listening.match(QString::fromUtf8(output)).hasMatch() && sim.waitForReadyRead(10000))
        output += sim.readAll();
    const QString base = listening.match(QString::fromUtf8(output)).captured(1);
    if (base.isEmpty()) {
        std::fprintf(stderr, "the operator simulator did not start\n");
        return 1;
    }
    // The simulator logs every request on its output; keep draining it.
    QObject::connect(&sim, &QProcess::readyRead, &sim, [&sim] { sim.readAll(); });

    VoipConfig config;
    config.setServiceBaseUrl(base);
    config.setSystemDescription(os);
    const LanguageEntry language = config.languages().first();
    // The values are percent-encoded because they may hold characters with a meaning in a URL: the
    // spaces and the slash in os become %20 and %2F.
    const QByteArray url = (base + "/?auth=" + QUrl::toPercentEncoding(VoipConfig::authValueOf(pin)) +
                            "&action=auth&os=" + QUrl::toPercentEncoding(os) +
                            "&verze=" + QString::fromLatin1(BuildSettings::programVersion))
                               .toUtf8();
    // One untimed request of each kind proves that both paths work and keeps first-use costs out
    // of the figures.
    if (!config.authorize(pin, language) || !plainGet(url)) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, plain{};
    std::chrono::nanoseconds oursCpu{}, plainCpu{};
    int failures = 0;
    // Each turn times 25 requests of one kind and then 25 of the other, so a slow spell of the
    // machine is shared between them.
    for (int done = 0; done < roundTrips; done += block) {
        auto start = Clock::now();
        auto cpu = cpuNow();
        for (int i = 0; i < block; ++i)
            failures += config.authorize(pin, language) ? 0 : 1;
        ours += Clock::now() - start;
        // Counts this process only. The simulator runs in its own process, so its work shows in
        // the wall time but not here.
        oursCpu += cpuNow() - cpu;
        start = Clock::now();
        cpu = cpuNow();
        for (int i = 0; i < block; ++i)
            failures += plainGet(url) ? 0 : 1;
        plain += Clock::now() - start;
        plainCpu += cpuNow() - cpu;
        // Lets the readyRead handler drain the simulator's output. It stands outside both timed
        // stretches, so it adds to neither figure.
        QCoreApplication::processEvents();
    }
    sim.terminate();
    sim.waitForFinished(3000);
    logClose();

    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("build type: %s\n", KAVREN_BUILD_TYPE);
    std::printf("authorize round trips: %d in %.1f ms, %.3f ms each (client CPU %.3f ms each)\n", roundTrips,
                ms(ours), ms(ours) / roundTrips, ms(oursCpu) / roundTrips);
    std::printf("plain libcurl GETs:    %d in %.1f ms, %.3f ms each (client CPU %.3f ms each)\n", roundTrips,
                ms(plain), ms(plain) / roundTrips, ms(plainCpu) / roundTrips);
    // With 300 ms against 250 ms the ratio is 1.20, just at the target. It is only printed and
    // does not affect the exit code.
    std::printf("ratio authorize/plain: %.2f wall, %.2f client CPU (target <= 1.2)\n", ms(ours) / ms(plain),
                ms(oursCpu) / ms(plainCpu));
    // Failed requests of both kinds are counted together, and their time is still in the sums
    // above. A single one makes the program return 1.
    if (failures)
        std::printf("failed requests: %d\n", failures);
    return failures ? 1 : 0;
}
