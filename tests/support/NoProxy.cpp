// Part of every test program: the proxy settings of whoever runs the tests must not reach the
// loopback servers of the tests (libcurl, and the programs a test starts, read them from the
// environment). Cleared before main, while the process has no other thread yet.
#include <cstdlib>

namespace {

bool clearProxySettings()
{
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
    return true;
}

[[maybe_unused]] const bool proxySettingsCleared = clearProxySettings();

} // namespace
