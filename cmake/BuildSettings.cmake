# Settings of a build: the operator's addresses and the values agreed with its account service.
# An operator sets the real ones when building its release; the demo preset points every
# address at the local operator simulator. Nothing here is a literal in the code.
set(KAVREN_SERVICE_BASE_URL "https://service.kavren.example" CACHE STRING "Account service: scheme and host")
set(KAVREN_ACCOUNT_PAGES_BASE_URL "https://www.kavren.example" CACHE STRING "Account web pages: scheme and host")
set(KAVREN_REGISTRATION_URL "https://www.kavren.example/registrace" CACHE STRING "Registration web site")
set(KAVREN_MANUAL_BASE_URL "https://wiki.kavren.example" CACHE STRING "Manual wiki: scheme and host")
set(KAVREN_PROBE_ADDRESS "192.0.2.1" CACHE STRING "Link-quality probe host (IPv4 or host name)")

set(KAVREN_AUTH_MULTIPLIER "7919" CACHE STRING "Auth value: multiplier agreed with the account service")
set(KAVREN_AUTH_OFFSET "1234567890123" CACHE STRING "Auth value: 64-bit constant agreed with the account service")
set(KAVREN_SIP_PASSWORD_PREFIX "kv7" CACHE STRING "SIP password: 3-character prefix agreed with the account service")
set(KAVREN_SIP_PASSWORD_SUFFIX "x2q" CACHE STRING "SIP password: 3-character suffix agreed with the account service")
set(KAVREN_WEBSESSION_PREFIX "kavrenWeb" CACHE STRING "Web session: 9-character prefix word")
set(KAVREN_WEBSESSION_SUFFIX "sessionOK" CACHE STRING "Web session: 9-character suffix word")
# The program's name towards the desktop: its desktop entry, icon, AppStream id and autostart entry.
set(KAVREN_APP_ID "cz.kavren.Phone")
set(KAVREN_RELEASE_DATE "2026-12-15")
set(KAVREN_SCREENSHOT_BASE_URL "https://www.kavren.example/screenshots" CACHE STRING "Where the screenshots of docs/ are published")

set(KAVREN_STORED_PIN_FACTOR "104729" CACHE STRING "Stored PIN: scrambling factor")
# The program asks for a session timer (RFC 4028) of this many seconds in its calls; 0: it asks for
# none and only keeps the timer that the far end or the operator's proxy asks for.
set(KAVREN_SESSION_EXPIRES "0" CACHE STRING "Session timer asked for in calls, in seconds (0: none)")
if(NOT KAVREN_SESSION_EXPIRES MATCHES "^[0-9]+$" OR (KAVREN_SESSION_EXPIRES GREATER 0 AND KAVREN_SESSION_EXPIRES LESS 90)
   OR KAVREN_SESSION_EXPIRES GREATER 86400)
    message(FATAL_ERROR "KAVREN_SESSION_EXPIRES must be 0 or 90 to 86400 seconds")
endif()

# How the program reaches the operator's SIP server. udp is the plain transport of operators that
# have nothing else; with tls the signalling is encrypted and the media is SRTP with its keys in
# the encrypted SDP. The server's certificate is checked against the system's CAs and the CAs of
# KAVREN_SIP_CA_FILE (a private operator's or the simulator's).
set(KAVREN_SIP_TRANSPORT "udp" CACHE STRING "SIP transport towards the operator: udp, tcp or tls")
set_property(CACHE KAVREN_SIP_TRANSPORT PROPERTY STRINGS udp tcp tls)
set(KAVREN_MEDIA_ENCRYPTION "" CACHE STRING
    "Media encryption: srtp-mandatory, srtp-optional or none (empty: srtp-mandatory with tls, else none)")
set_property(CACHE KAVREN_MEDIA_ENCRYPTION PROPERTY STRINGS "" srtp-mandatory srtp-optional none)
set(KAVREN_SIP_CA_FILE "" CACHE FILEPATH "PEM file of CAs trusted for the SIP server besides the system's (optional)")

foreach(word KAVREN_SIP_PASSWORD_PREFIX KAVREN_SIP_PASSWORD_SUFFIX)
    string(LENGTH "${${word}}" len)
    if(NOT len EQUAL 3)
        message(FATAL_ERROR "${word} must have 3 characters")
    endif()
endforeach()
foreach(word KAVREN_WEBSESSION_PREFIX KAVREN_WEBSESSION_SUFFIX)
    string(LENGTH "${${word}}" len)
    if(NOT len EQUAL 9)
        message(FATAL_ERROR "${word} must have 9 characters")
    endif()
endforeach()

if(NOT KAVREN_SIP_TRANSPORT MATCHES "^(udp|tcp|tls)$")
    message(FATAL_ERROR "KAVREN_SIP_TRANSPORT must be udp, tcp or tls, not '${KAVREN_SIP_TRANSPORT}'")
endif()
set(KAVREN_MEDIA_ENCRYPTION_USED "${KAVREN_MEDIA_ENCRYPTION}")
if(KAVREN_MEDIA_ENCRYPTION_USED STREQUAL "")
    if(KAVREN_SIP_TRANSPORT STREQUAL "tls")
        set(KAVREN_MEDIA_ENCRYPTION_USED "srtp-mandatory")
    else()
        set(KAVREN_MEDIA_ENCRYPTION_USED "none")
    endif()
endif()
if(NOT KAVREN_MEDIA_ENCRYPTION_USED MATCHES "^(srtp-mandatory|srtp-optional|none)$")
    message(FATAL_ERROR "KAVREN_MEDIA_ENCRYPTION must be srtp-mandatory, srtp-optional or none, not '${KAVREN_MEDIA_ENCRYPTION}'")
endif()
# SRTP keys travel in the SDP: over a plain transport anyone on the path reads them.
if(NOT KAVREN_MEDIA_ENCRYPTION_USED STREQUAL "none" AND NOT KAVREN_SIP_TRANSPORT STREQUAL "tls")
    message(FATAL_ERROR "KAVREN_MEDIA_ENCRYPTION ${KAVREN_MEDIA_ENCRYPTION_USED} needs KAVREN_SIP_TRANSPORT tls: its keys travel in the SDP")
endif()
if(KAVREN_SIP_CA_FILE MATCHES "[\"\\\\]")
    message(FATAL_ERROR "KAVREN_SIP_CA_FILE must not contain quotes or backslashes")
endif()

set(KAVREN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in ${KAVREN_GENERATED_DIR}/BuildSettings.h @ONLY)
