#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// How long the thread that made it was kept from its events: a timer every periodMs records its
// worst lateness (the longest gap between two ticks, less the period). Runs from construction.
class UiStallProbe : public QObject
{
public:
    explicit UiStallProbe(int periodMs = 10)
        : m_periodMs(periodMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTick(); });
        m_clock.start();
        m_timer.start(periodMs);
    }

    qint64 worstStallMs() const { return m_worstMs; }
    void reset()
    {
        m_worstMs = 0;
        m_lastMs = m_clock.elapsed();
    }

private:
    void onTick()
    {
        const qint64 now = m_clock.elapsed();
        m_worstMs = std::max(m_worstMs, now - m_lastMs - m_periodMs);
        m_lastMs = now;
    }

    int m_periodMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    qint64 m_worstMs = 0;
};
