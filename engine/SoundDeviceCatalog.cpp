/*
 * Gives stack devices small lasting ids and keeps the lists of those present now. update()
 * rebuilds both lists, while m_known only grows, since an id is an index into it and removing or
 * reordering entries would make ids name other devices. The instance methods share one mutex that
 * is not recursive; idFor() expects it to be held already.
 */
#include "engine/SoundDeviceCatalog.h"

#include <algorithm>

void SoundDeviceCatalog::update(const std::vector<StackDevice>& inventory)
{
    const std::scoped_lock lock(m_mutex);
    m_capture.clear();
    m_playback.clear();
    for (const StackDevice& device : inventory) {
        if (device.driver != soundServerDriver)
            continue;
        // Taken once per device, so a two-way card has the same id in both lists.
        const int id = idFor(device.id, device.name);
        if (device.canRecord)
            m_capture.push_back({id, device.name});
        if (device.canPlay)
            m_playback.push_back({id, device.name});
    }
}

std::vector<AudioDevice> SoundDeviceCatalog::capture() const
{
    const std::scoped_lock lock(m_mutex);
    return m_capture;
}

std::vector<AudioDevice> SoundDeviceCatalog::playback() const
{
    const std::scoped_lock lock(m_mutex);
    return m_playback;
}

QByteArray SoundDeviceCatalog::stackIdOf(int id, bool capture) const
{
    const std::scoped_lock lock(m_mutex);
    const std::vector<AudioDevice>& list = capture ? m_capture : m_playback;
    const bool listed =
        std::any_of(list.begin(), list.end(), [id](const AudioDevice& d) { return d.id == id; });
    // Being listed proves that the id is a valid index; −1 or an unknown id is never used as one.
    return listed ? m_known[static_cast<std::size_t>(id)].stackId : QByteArray();
}

int SoundDeviceCatalog::idOf(const QByteArray& stackId) const
{
    const std::scoped_lock lock(m_mutex);
    const auto found =
        std::find_if(m_known.begin(), m_known.end(), [&](const Known& k) { return k.stackId == stackId; });
    return found == m_known.end() ? -1 : static_cast<int>(found - m_known.begin());
}

QString SoundDeviceCatalog::nameOf(const QByteArray& stackId) const
{
    // idOf() takes and releases the mutex itself, so it must come before the lock here or the
    // thread would block on itself. The id stays valid between the two locks because m_known never
    // shrinks.
    const int id = idOf(stackId);
    const std::scoped_lock lock(m_mutex);
    return id < 0 ? QString() : m_known[static_cast<std::size_t>(id)].name;
}

int SoundDeviceCatalog::idFor(const QByteArray& stackId, const QString& name)
{
    const auto found =
        std::find_if(m_known.begin(), m_known.end(), [&](const Known& k) { return k.stackId == stackId; });
    if (found != m_known.end()) {
        // The stack's id decides identity; a device that comes back under a new name keeps its
        // number.
        found->name = name;
        return static_cast<int>(found - m_known.begin());
    }
    m_known.push_back({stackId, name});
    return static_cast<int>(m_known.size()) - 1;
}

AudioDevice SoundDeviceCatalog::pick(const std::vector<AudioDevice>& devices, const QString& wanted,
                                     const QString& fallback)
{
    // An empty name is skipped so that it cannot match a nameless device. Among devices of the
    // same name the first one wins.
    for (const QString& name : {wanted, fallback}) {
        if (name.isEmpty())
            continue;
        for (const AudioDevice& device : devices)
            if (device.name == name)
                return device;
    }
    return devices.empty() ? AudioDevice{} : devices.front();
}
