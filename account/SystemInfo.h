#pragma once

#include <QString>

// The one-line description of the operating system that the program reports about itself: in
// its HTTP user agent, as the "os" value of account-service requests and in the log.
class SystemInfo
{
public:
    virtual ~SystemInfo() = default;

    // Reads the system's version; false when nothing could be read.
    bool detect();
    // The description, cut before its first "(".
    QString describe() const;

private:
    QString m_description;
};
