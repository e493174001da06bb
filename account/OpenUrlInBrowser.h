#pragma once

#include <QString>

// Results of openUrlInBrowser, in the codes its callers compare against: anything above 32 means
// the browser was started.
namespace OpenUrlResult {
inline constexpr int started = 42;
inline constexpr int notFound = 2;
inline constexpr int accessDenied = 5;
inline constexpr int outOfMemory = 8;
inline constexpr int noAssociation = 31;
} // namespace OpenUrlResult

// Opens the address in the desktop's default browser: xdg-open, else the BROWSER variable,
// else the desktop entry registered for the address's scheme. No shell is involved: the
// address is always one argument. Never throws.
int openUrlInBrowser(const QString& url);
