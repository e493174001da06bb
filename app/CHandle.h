#pragma once

#include <utility>

// Owns one C handle (or one reference to a reference-counted C object) and gives it back with the
// library's own release function when it goes: the one owner for every handle of libcurl,
// libpulse and the SIP stack. It hands out the plain handle wherever the library's functions want
// one; taking an extra reference stays explicit: holder.reset(linphone_call_ref(call)).
template <typename T, auto Release> class CHandle
{
public:
    CHandle() = default;
    explicit CHandle(T* owned) noexcept
        : m_handle(owned)
    {}
    ~CHandle() { reset(); }
    CHandle(CHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {}
    CHandle& operator=(CHandle&& other) noexcept
    {
        reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    void reset(T* owned = nullptr) noexcept
    {
        if (T* old = std::exchange(m_handle, owned))
            Release(old);
    }
    // Hands the handle over to a function of the library that takes it.
    [[nodiscard]] T* release() noexcept { return std::exchange(m_handle, nullptr); }
    T* get() const noexcept { return m_handle; }
    operator T*() const noexcept { return m_handle; }

private:
    T* m_handle = nullptr;
};
