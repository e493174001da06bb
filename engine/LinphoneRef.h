#pragma once

#include <linphone/core.h>
#include <utility>

// Owns one reference to a C object of the SIP stack and gives it back with the stack's own
// release function when it goes. It hands out the plain handle wherever the stack's functions
// want one; taking an extra reference stays explicit: holder.reset(linphone_call_ref(call)).
template <typename T, auto Release> class LinphoneRef
{
public:
    LinphoneRef() = default;
    explicit LinphoneRef(T* owned) noexcept
        : m_handle(owned)
    {}
    ~LinphoneRef() { reset(); }
    LinphoneRef(LinphoneRef&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {}
    LinphoneRef& operator=(LinphoneRef&& other) noexcept
    {
        reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    LinphoneRef(const LinphoneRef&) = delete;
    LinphoneRef& operator=(const LinphoneRef&) = delete;

    void reset(T* owned = nullptr) noexcept
    {
        if (T* old = std::exchange(m_handle, owned))
            Release(old);
    }
    // Hands the reference over to a function of the stack that takes it.
    [[nodiscard]] T* release() noexcept { return std::exchange(m_handle, nullptr); }
    T* get() const noexcept { return m_handle; }
    operator T*() const noexcept { return m_handle; }

private:
    T* m_handle = nullptr;
};

// A list the stack hands over together with a reference to each of its elements: both are given
// back at once.
template <typename Element, void (*ReleaseElement)(Element*)> struct LinphoneListRelease
{
    static void releaseElement(void* element) { ReleaseElement(static_cast<Element*>(element)); }
    static void release(bctbx_list_t* list) { bctbx_list_free_with_data(list, &releaseElement); }
};
template <typename Element, void (*ReleaseElement)(Element*)>
using LinphoneList = LinphoneRef<bctbx_list_t, &LinphoneListRelease<Element, ReleaseElement>::release>;

// A list of elements that stay someone else's: only the list itself is given back.
using LinphoneBorrowedList = LinphoneRef<bctbx_list_t, &bctbx_list_free>;

using LinphoneCoreRef = LinphoneRef<LinphoneCore, &linphone_core_unref>;
using LinphoneCoreCbsRef = LinphoneRef<LinphoneCoreCbs, &linphone_core_cbs_unref>;
using LinphoneConfigRef = LinphoneRef<LinphoneConfig, &linphone_config_unref>;
using LinphoneTransportsRef = LinphoneRef<LinphoneTransports, &linphone_transports_unref>;
using LinphoneAddressRef = LinphoneRef<LinphoneAddress, &linphone_address_unref>;
using LinphoneAuthInfoRef = LinphoneRef<LinphoneAuthInfo, &linphone_auth_info_unref>;
using LinphoneAccountParamsRef = LinphoneRef<LinphoneAccountParams, &linphone_account_params_unref>;
using LinphoneAccountRef = LinphoneRef<LinphoneAccount, &linphone_account_unref>;
using LinphoneCallRef = LinphoneRef<LinphoneCall, &linphone_call_unref>;
using LinphoneCallParamsRef = LinphoneRef<LinphoneCallParams, &linphone_call_params_unref>;
using LinphoneLoggingServiceCbsRef =
    LinphoneRef<LinphoneLoggingServiceCbs, &linphone_logging_service_cbs_unref>;
// A string the stack allocated for its caller.
using LinphoneText = LinphoneRef<char, &bctbx_free>;
using LinphonePayloadTypeList = LinphoneList<LinphonePayloadType, &linphone_payload_type_unref>;
using LinphoneAudioDeviceList = LinphoneList<LinphoneAudioDevice, &linphone_audio_device_unref>;
