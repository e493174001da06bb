/*
 * Turns each engine callback into a stored record and wakes the tests that wait for it. Most
 * callbacks go through add(), which keeps a text to search by and, at the same index of a second
 * list, the argument. Link quality reports go into a list of their own, so waitFor(), texts() and
 * count() do not see them. One mutex guards all lists, since callbacks and the test may run on
 * different threads.
 */
#pragma once

#include "engine/VoipEngineListener.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Records every engine event with the thread it came on; tests wait for what they expect.
class RecordingListener : public VoipEngineListener
{
public:
    struct Event
    {
        QString text; // "registration 200 OK", "incoming sip:…", "inviting …", "confirmed …",
                      // "failed 486 Busy Here", "disconnected"
        std::thread::id thread;
    };

    void onRegistrationStatus(const QString& accountUri, int statusCode, const QString& statusText) override
    {
        // The free text goes in with the last arg(), so a "%1" inside it is not taken for a
        // placeholder.
        add(QStringLiteral("registration %1 %2").arg(statusCode).arg(statusText), accountUri);
    }
    bool isAlive() override { return true; }
    // The text is the bare word "incoming"; the remote side is kept apart and read with
    // argumentOf("incoming").
    void onIncomingCall(const QString& remoteInfo) override { add(QStringLiteral("incoming"), remoteInfo); }
    void onInvitingCall(const QString& destination) override { add(QStringLiteral("inviting"), destination); }
    void onCallConfirmed(const QString& destination) override
    {
        add(QStringLiteral("confirmed"), destination);
    }
    void onCallFailed(int statusCode, const QString& reasonPhrase) override
    {
        add(QStringLiteral("failed %1 %2").arg(statusCode).arg(reasonPhrase), {});
    }
    void onCallDisconnected() override { add(QStringLiteral("disconnected"), {}); }
    // "devices" when nothing in use was lost, else "devices lost <name>".
    void onSoundDevicesChanged(const QString& lostDevice) override
    {
        // "devices" is also the start of "devices lost …", so waitFor("devices") accepts either;
        // wait for "devices lost" to tell them apart.
        add(lostDevice.isEmpty() ? QStringLiteral("devices") : QStringLiteral("devices lost ") + lostDevice,
            {});
    }
    void onLinkQuality(int roundTripMs, const QString& text) override
    {
        const std::scoped_lock lock(m_mutex);
        m_linkQuality.push_back({roundTripMs, text});
        m_changed.notify_all();
    }

    // Waits until an event whose text starts with `prefix` has arrived (after `from` events).
    bool waitFor(const QString& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 std::size_t from = 0)
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before sleeping, so an event that came earlier satisfies the
        // wait at once. To wait for a new one, take count() before the action and pass it as
        // `from`: with 3 events recorded, from = 3 skips indexes 0 to 2.
        return m_changed.wait_for(lock, timeout, [&] { return findLocked(prefix, from) >= 0; });
    }
    bool waitForLinkQuality(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return !m_linkQuality.empty(); });
    }

    QStringList texts() const
    {
        const std::scoped_lock lock(m_mutex);
        QStringList list;
        for (const Event& event : m_events)
            list << event.text;
        return list;
    }
    std::vector<Event> events() const
    {
        const std::scoped_lock lock(m_mutex);
        return m_events;
    }
    // Gives the argument of the first matching event, even when later ones match too; empty when
    // none does.
    QString argumentOf(const QString& prefix) const
    {
        const std::scoped_lock lock(m_mutex);
        const int index = findLocked(prefix, 0);
        return index >= 0 ? m_arguments[static_cast<std::size_t>(index)] : QString();
    }
    std::size_t count() const
    {
        const std::scoped_lock lock(m_mutex);
        return m_events.size();
    }
    std::vector<std::pair<int, QString>> linkQuality() const
    {
        const std::scoped_lock lock(m_mutex);
        return m_linkQuality;
    }

private:
    // Both lists grow under one lock, so an index found in m_events is valid in m_arguments as
    // well.
    void add(const QString& text, const QString& argument)
    {
        const std::scoped_lock lock(m_mutex);
        m_events.push_back({text, std::this_thread::get_id()});
        m_arguments.push_back(argument);
        m_changed.notify_all();
    }
    // The caller must hold m_mutex, which is not recursive, so locking it again here would be an
    // error. A `from` beyond the end finds nothing and gives -1.
    int findLocked(const QString& prefix, std::size_t from) const
    {
        for (std::size_t i = from; i < m_events.size(); ++i)
            if (m_events[i].text.startsWith(prefix))
                return static_cast<int>(i);
        return -1;
    }

    // Mutable, because the const getters lock it too. They return copies, which stay valid while
    // further events arrive.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<QString> m_arguments;
    std::vector<std::pair<int, QString>> m_linkQuality;
};
