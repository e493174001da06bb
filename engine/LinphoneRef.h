#pragma once

#include "app/CHandle.h"

#include <linphone/core.h>

// The SIP stack's C objects under the program's one handle owner: each alias gives back its
// reference with the stack's own release function.
template <typename T, auto Release> using LinphoneRef = CHandle<T, Release>;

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
