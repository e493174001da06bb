#pragma once

#include "app/FormatText.h"

#include <QString>

// What failed, where a caller acts on more than the message.
enum class FailureKind
{
    Other,
    // The other side could not be reached at all: no route, no name resolution, a connection
    // refused or timed out before any answer. Trying again later may succeed.
    Unreachable,
};

// The program's one exception type. Its message is the finished text the user sees; making an
// Exception writes that message to the log as an error line (as data, never as a format).
// Copies do not log again.
class Exception
{
public:
    // From a finished text: the text is taken as it is, a "%" in it is not a conversion.
    explicit Exception(QString message, FailureKind kind = FailureKind::Other);

    // From a format of the program and its arguments.
    template <typename First, typename... Rest>
    Exception(QStringView format, const First& first, const Rest&... rest)
        : Exception(formatText(format, first, rest...))
    {}
    template <typename First, typename... Rest>
    Exception(FailureKind kind, QStringView format, const First& first, const Rest&... rest)
        : Exception(formatText(format, first, rest...), kind)
    {}

    const QString& message() const noexcept { return m_message; }
    FailureKind kind() const noexcept { return m_kind; }

private:
    QString m_message;
    FailureKind m_kind;
};
