#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// What the Windows version services report about the running system: the fields of
// OSVERSIONINFOEXW and SYSTEM_INFO that the description of the system uses.
struct WindowsVersion
{
    enum Platform
    {
        Win32s = 0,
        Windows9x = 1,
        NT = 2
    }; // VER_PLATFORM_WIN32*
    enum ProductType
    {
        Workstation = 1,
        DomainController = 2,
        Server = 3
    }; // VER_NT_*
    enum Architecture
    {
        X86 = 0,
        IA64 = 6,
        AMD64 = 9
    }; // PROCESSOR_ARCHITECTURE_*

    int platform = NT;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    QString servicePack;
    std::uint16_t suiteMask = 0;
    // From the extended structure, or on early NT 4 from the registry's "ProductType";
    // none when neither could be read.
    std::optional<int> productType;
    int architecture = X86;
    // The "Q246009" hotfix that turns Service Pack 6 of NT 4 into 6a is installed.
    bool hotfixQ246009 = false;
};
