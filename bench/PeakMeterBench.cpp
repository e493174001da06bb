// Two level meters as the main window runs them: fed 20 times a second, each decaying on its own
// 50-ms timer, painted on the offscreen platform. Prints the process's CPU share; the aim is
// well under 1 % of one core.
//
//   bench_peak_meter [seconds]   (default 10)

#include "ui/controls/CPeakMeterCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QRandomGenerator>
#include <QTimer>
#include <array>
#include <cstdio>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Figures
{
    double cpu = 0;
    double wall = 0;
    int paints = 0;
};

// Runs the event loop for `seconds` with the feeding timer going, with or without meters.
Figures run(int seconds, bool withMeters)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    std::array<CPeakMeterCtrl*, 2> meters{};
    PaintCounter counter;
    if (withMeters) {
        for (auto*& meter : meters) {
            meter = new CPeakMeterCtrl(&window);
            meter->setMeterBands(1, 16);
            meter->setShowGrid(true);
            meter->setPeakMarker(false);
            meter->setFixedSize(120, 10);
            meter->installEventFilter(&counter);
            layout->addWidget(meter);
        }
    }
    window.show();
    for (auto* meter : meters)
        if (meter)
            meter->startTimer(50);

    // Speech-like levels: mostly middling, now and then a loud burst or a pause.
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        for (auto* meter : meters) {
            if (!meter)
                continue;
            const std::array<int, 1> level{static_cast<int>(QRandomGenerator::global()->bounded(0, 110))};
            meter->setData(level, 0, 1);
        }
    });
    feed.start(50);

    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, qApp, &QCoreApplication::quit);
    stop.start(seconds * 1000);

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = cpuSeconds();
    QApplication::exec();
    return {cpuSeconds() - cpuStart, static_cast<double>(wall.nsecsElapsed()) / 1e9, counter.paints};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    const Figures idle = run(seconds, false);
    const Figures meters = run(seconds, true);
    const auto share = [](const Figures& f) { return 100.0 * f.cpu / f.wall; };
    std::printf("peak meters: 2 meters, 16 LEDs, fed every 50 ms, %d s each run, platform %s\n", seconds,
                qPrintable(QGuiApplication::platformName()));
    std::printf("  loop and feeding timer alone: %.3f s CPU in %.2f s = %.3f %% of one core\n", idle.cpu,
                idle.wall, share(idle));
    std::printf(
        "  with both meters painting:    %.3f s CPU in %.2f s = %.3f %% of one core, %d paints (%.1f/s)\n",
        meters.cpu, meters.wall, share(meters), meters.paints, meters.paints / meters.wall);
    std::printf("  the meters' own share:        %.3f %% of one core (target < 1 %%)\n",
                share(meters) - share(idle));
    return 0;
}
