#pragma once

#include "account/WindowsVersion.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

// The one-line description of the operating system that the program reports about itself: in
// its HTTP user agent, as the "os" value of account-service requests and in the log. It is built
// from a name (ending with a blank), a major.minor version, a build number and an extra text,
// and cut before its first "(".
class SystemInfo
{
public:
    virtual ~SystemInfo() = default;

    // Reads the running system's version; false when nothing could be read.
    bool detect();
    // The description, cut before its first "(".
    QString describe() const;

    // Fills the fields from what Windows reported (none: the version could not be read). False,
    // with the name "Windows Unknown " and no extra text, when the version or the product type
    // could not be read.
    bool detectWindows(const std::optional<WindowsVersion>& version);
    // Fills the fields from the text of os-release and the kernel release (uname -r): the
    // distribution's name, kernel major.minor and "Build" with the kernel's patch number.
    bool detectLinux(QByteArrayView osRelease, const QString& kernelRelease);

    // The name of a Windows system (with its trailing blank) from its version fields.
    static QString windowsName(const WindowsVersion& version);

private:
    QString m_name;
    std::uint32_t m_major = 0;
    std::uint32_t m_minor = 0;
    std::uint32_t m_build = 0;
    QString m_extra;
};
