#include "ui/controls/CPeakMeterCtrl.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

CPeakMeterCtrl::CPeakMeterCtrl(QWidget* parent)
    : QWidget(parent)
{
    m_backgroundColor = palette().color(QPalette::Button);
    // A coarse timer: Qt wakes timers of one period together, so the window's level timer and
    // both meters of a call cost one wake-up and one repaint per period, not three; the decay's
    // rhythm stays within 5 % of its period.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { onTimerStep(m_timerId); });
    resetControl();
}

CPeakMeterCtrl::~CPeakMeterCtrl()
{
    stopTimer();
    m_bandData.clear();
}

QColor CPeakMeterCtrl::darkenColor(const QColor& colour, int amount)
{
    return QColor(std::max(colour.red() - amount, 0), std::max(colour.green() - amount, 0),
                  std::max(colour.blue() - amount, 0));
}

void CPeakMeterCtrl::resetControl()
{
    m_bandData.assign(static_cast<std::size_t>(m_numBands), BandData{m_maxRange, m_maxRange, m_holdCount});
    update();
}

void CPeakMeterCtrl::setMeterBands(int bands, int leds)
{
    Q_ASSERT(bands >= 1 && leds >= 1);
    // Both are divisors; a count below 1 would break every step and paint.
    m_numBands = std::max(bands, 1);
    m_numLeds = std::max(leds, 1);
    resetControl();
}

void CPeakMeterCtrl::setShowGrid(bool on)
{
    if (on == m_showGrid)
        return;
    m_showGrid = on;
    update();
}

void CPeakMeterCtrl::setPeakMarker(bool on)
{
    if (on == m_showPeak)
        return;
    m_showPeak = on;
    update();
}

bool CPeakMeterCtrl::setData(std::span<const int> values, int offset, int count)
{
    if (values.data() == nullptr)
        return false;
    const qint64 end = std::min<qint64>(static_cast<qint64>(offset) + count, m_numBands);
    // Only what the array holds is read.
    const qint64 last = std::min<qint64>(end, static_cast<qint64>(values.size()));
    bool changed = false;
    for (qint64 i = std::max(offset, 0); i < last; ++i) {
        BandData& band = m_bandData[static_cast<std::size_t>(i)];
        const BandData before = band;
        band.value = std::clamp(values[static_cast<std::size_t>(i)], 0, m_maxRange);
        if (band.peak < band.value) {
            band.peak = band.value;
            band.hold = m_holdCount;
        }
        changed = changed || band != before;
    }
    // The same levels on a meter at rest: nothing to draw and nothing to sink (silence fed
    // every few milliseconds costs nothing).
    if (!changed && !m_timer.isActive())
        return true;
    // A running timer keeps its rhythm: restarting it here would push the next step back by a
    // whole period each time, and a meter fed at its own period would then never decay or
    // repaint. Its next step draws the new level, so the meter is painted once per period and
    // not once more for each level fed in between. A timer that paused at rest starts again
    // and the level shows at once.
    if (m_timer.isActive())
        return true;
    if (m_timerId != 0)
        m_timer.start(m_timerPeriod);
    update();
    return true;
}

bool CPeakMeterCtrl::startTimer(int periodMs)
{
    if (m_timerId == 0 && periodMs > 0) {
        m_timer.start(periodMs);
        m_timerId = m_timer.timerId();
        m_timerPeriod = periodMs;
    }
    return m_timerId != 0;
}

bool CPeakMeterCtrl::stopTimer()
{
    if (m_timerId == 0)
        return false;
    m_timer.stop();
    m_timerId = 0;
    return true;
}

void CPeakMeterCtrl::onTimerStep(int /*timerId*/)
{
    update();
    const int step = m_maxRange / m_numLeds;
    const bool oneLed = m_numLeds <= 1;
    bool atRest = true;
    for (BandData& band : m_bandData) {
        if (band.value > 0) {
            band.value = std::max(band.value - (oneLed ? m_maxRange * 10 / 100 : step), 0);
            atRest = false;
        }
        if (band.hold > 0) {
            --band.hold;
            atRest = false;
        }
        // A negative hold keeps the peak where it is.
        if (band.hold == 0 && band.peak > 0) {
            band.peak = std::max(band.peak - (oneLed ? 5 : step >> 1), 0);
            atRest = false;
        }
    }
    // Nothing moves any more: pause the ticking; the next setData starts it again.
    if (atRest)
        m_timer.stop();
}

void CPeakMeterCtrl::paintEvent(QPaintEvent*)
{
    // Qt paints widgets through a back buffer, so the meter does not flicker.
    QPainter painter(this);
    const QRect area = rect();
    const QColor gridColour = darkenColor(m_backgroundColor, 15);
    painter.fillRect(area, m_backgroundColor);
    painter.setPen(QPen(gridColour, 1));

    const int leds = m_numLeds > 1 ? m_numLeds : m_maxRange * 10 / 100;
    if (leds <= 0 || m_numBands <= 0)
        return;
    const int low = m_minRange * leds / m_maxRange;
    const int mid = m_medRange * leds / m_maxRange;
    const int cellWidth = area.width() / leds;
    const int bandHeight = area.height() / m_numBands;
    // Bands stack downward from the bottom; spare pixels stay at the top and at the right.
    const int x0 = area.left();
    const int y0 = area.top() + area.height() - m_numBands * bandHeight;
    const int gx = m_numLeds > 1 ? 1 : 0;
    const int gy = m_numBands > 1 ? 1 : 0;

    for (int b = 0; b < m_numBands; ++b) {
        const int lit = m_bandData[static_cast<std::size_t>(b)].value * leds / m_maxRange;
        for (int i = 0; i < leds; ++i) {
            const int left = x0 + i * cellWidth + gx;
            const int top = y0 + b * bandHeight + gy;
            const int right = x0 + (i + 1) * cellWidth;
            const int bottom = y0 + (b + 1) * bandHeight - gy;
            QColor colour = m_showGrid ? gridColour : m_backgroundColor;
            if (m_showGrid && (i == low || i == leds - 1)) {
                const int middle = (left + right) / 2;
                painter.drawLine(middle, top - gy, middle, bottom + gy - 1);
            }
            if (i < lit)
                colour = i < low ? m_normalColor : i < mid ? m_mediumColor : m_highColor;
            painter.fillRect(QRect(left, top, right - left, bottom - top), colour);
        }
    }
}
