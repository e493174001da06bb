/*
 * Builds in-memory sound cards from nested values (controls in lines, lines in destinations,
 * destinations in a device) and gives mixer tests a fixture with a recording listener.
 * Notifications are queued, so a test makes a change, runs processEventsUntil, and then looks at
 * what the listener recorded.
 */
#pragma once

#include "audio/AudioMixerListener.h"
#include "audio/MemoryMixerBackend.h"
#include "support/LogFixture.h"
#include "support/QtApp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <vector>

// Builders for in-memory sound cards, and a listener that records what it is told.

inline MemoryMixerLine microphone(std::vector<MemoryMixerControl> controls,
                                  const QString& name = "Microphone")
{
    return memoryLine(MixerComponent::srcMicrophone, name, std::move(controls));
}

inline MemoryMixerDestination destinationOf(quint32 componentType, std::vector<MemoryMixerLine> sources,
                                            std::vector<MemoryMixerControl> controls = {})
{
    // Component types other than the recording and headphone ones are named "Speakers".
    const QString name = componentType == MixerComponent::dstWaveIn ? QStringLiteral("Recording Control")
                         : componentType == MixerComponent::dstHeadphones ? QStringLiteral("Headphones")
                                                                          : QStringLiteral("Speakers");
    return MemoryMixerDestination{memoryLine(componentType, name, std::move(controls)), std::move(sources)};
}

inline MemoryMixerDevice deviceOf(const QString& name, std::vector<MemoryMixerDestination> destinations)
{
    // Only the product name is filled in, the name a mixer is asked to find; other capabilities
    // keep their defaults.
    MemoryMixerDevice device;
    device.caps.productName = name;
    device.destinations = std::move(destinations);
    return device;
}

inline MemoryMixerControl volumeControl(quint32 id, quint32 value = 0, const QString& name = "Volume")
{
    return memoryControl(id, MixerControlType::volume, name, value);
}

// Control ids of the in-memory cards.
constexpr quint32 masterId = 1;
// The ids differ across cards, so a test can pair one card's handle with the other's control and
// expect no match.
constexpr quint32 micVolumeId = 10;
constexpr quint32 boostId = 99;

struct RecordingListener final : AudioMixerListener
{
    std::vector<quint32> master;
    std::vector<quint32> mic;
    std::vector<qint32> boost;
    int controlsChanged = 0;

    void onMasterVolumeChanged(quint32 value) override { master.push_back(value); }
    void onMixerControlsChanged() override { ++controlsChanged; }
    void onMicVolumeChanged(quint32 value) override { mic.push_back(value); }
    void onMicBoostChanged(qint32 on) override { boost.push_back(on); }
};

// Runs the event loop until `done` holds or the time is up.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested first, so one that already holds does not wait.
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(5);
    }
    // One more pass delivers what is still queued. The condition is then asked again, so the
    // result describes the state on return, not why the loop ended.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
}

// A mixer test: the application object, the log in a private folder, and a listener.
class MixerFixture : public LogFixture
{
protected:
    void SetUp() override
    {
        ensureQtApp();
        LogFixture::SetUp();
    }

    RecordingListener listener;
};
