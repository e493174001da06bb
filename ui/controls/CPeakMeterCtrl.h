#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <span>
#include <vector>

// A level meter: one or more bands drawn as rows of LED cells, green at the low end, yellow in the
// middle and red at the top. Between updates each level sinks by itself, stepped by a timer of
// the window's thread; the timer stops when everything is at rest and starts again with the next
// data. Everything runs on the window's thread, so the band data needs no lock.
class CPeakMeterCtrl : public QWidget
{
    Q_OBJECT

public:
    struct BandData
    {
        int value = 0; // the level now shown
        int peak = 0;  // the highest recent level
        int hold = 0;  // steps left before the peak sinks

        bool operator==(const BandData&) const = default;
    };

    explicit CPeakMeterCtrl(QWidget* parent = nullptr);
    ~CPeakMeterCtrl() override;

    // Every band back to full: value and peak at the maximum, hold at the hold count.
    void resetControl();
    // Both counts must be at least 1; change them only while no timer runs.
    void setMeterBands(int bands, int leds);
    void setShowGrid(bool on);
    void setPeakMarker(bool on);
    // values is indexed by band number; bands offset … offset + count − 1 take their levels from
    // it, clamped to 0 … maximum, and the meter repaints. False, changing nothing, when values is
    // missing.
    bool setData(std::span<const int> values, int offset, int count);
    // A periodic decay step every periodMs; true when a timer exists afterwards.
    bool startTimer(int periodMs);
    // True when a timer was running.
    bool stopTimer();
    // The decay step.
    virtual void onTimerStep(int timerId);

    static QColor darkenColor(const QColor& colour, int amount);

    int bandCount() const { return m_numBands; }
    int ledCount() const { return m_numLeds; }
    bool showGrid() const { return m_showGrid; }
    bool peakMarker() const { return m_showPeak; }
    const std::vector<BandData>& bandData() const { return m_bandData; }
    bool isTimerTicking() const { return m_timer.isActive(); }
    int timerPeriod() const { return m_timerPeriod; }
    QColor backgroundColor() const { return m_backgroundColor; }
    QColor normalColor() const { return m_normalColor; }
    QColor mediumColor() const { return m_mediumColor; }
    QColor highColor() const { return m_highColor; }
    int minRange() const { return m_minRange; }
    int mediumRange() const { return m_medRange; }
    int maxRange() const { return m_maxRange; }
    int holdCount() const { return m_holdCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_backgroundColor;
    QColor m_normalColor{0, 255, 0};
    QColor m_mediumColor{255, 255, 0};
    QColor m_highColor{255, 0, 0};
    int m_minRange = 60;  // from here up: medium colour
    int m_medRange = 80;  // from here up: high colour
    int m_maxRange = 100; // lights every LED
    int m_numBands = 8;
    int m_numLeds = 8;
    int m_holdCount = 10;
    bool m_showGrid = false;
    bool m_showPeak = true; // the horizontal layout never draws the peak
    // The timer the owner started: non-zero from startTimer to stopTimer, also while the step has
    // paused the ticking at rest, so that the next setData starts it again.
    int m_timerId = 0;
    int m_timerPeriod = 10;
    QTimer m_timer;
    std::vector<BandData> m_bandData;
};
