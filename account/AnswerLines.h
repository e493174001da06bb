#pragma once

#include <QByteArray>
#include <optional>

// A source of account-service answer lines: the body of an HTTP answer, or bytes in memory.
class AnswerLines
{
public:
    virtual ~AnswerLines() = default;
    // The next line without its LF, at most size bytes; nullopt at the end of the answer.
    virtual std::optional<QByteArray> nextLine(qsizetype size, bool log) = 0;
};
