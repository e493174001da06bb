#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// What binds a stored PIN to one installed copy of the program: the creation time of its
// executable file, as the two 32-bit halves of a count of 100-ns ticks since 1601-01-01 UTC.
// A copied, reinstalled or replaced executable gets another time and so another identity.
struct ExecutableIdentity
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    // The file's birth time where its file system keeps one, else its modification time;
    // nullopt when the file cannot be examined.
    static std::optional<ExecutableIdentity> ofFile(const QString& path);
    // The running program's own executable (/proc/self/exe).
    static std::optional<ExecutableIdentity> ofRunningProgram();

    friend bool operator==(const ExecutableIdentity&, const ExecutableIdentity&) = default;
};

// Where the identity comes from; tests hand in another executable's.
using ExecutableIdentitySource = std::function<std::optional<ExecutableIdentity>()>;
