#pragma once

#include "app/FormatText.h"

#include <QString>

// The program's one exception type. Its message is the finished text the user sees; making an
// Exception writes that message to the log as an error line (as data, never as a format).
// Copies do not log again.
class Exception
{
public:
    // From a finished text: the text is taken as it is, a "%" in it is not a conversion.
    explicit Exception(QString message);

    // From a format of the program and its arguments.
    template <typename First, typename... Rest>
    Exception(QStringView format, const First& first, const Rest&... rest)
        : Exception(formatText(format, first, rest...))
    {}

    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};
