#pragma once

#include "account/AnswerLines.h"

#include <QByteArray>
#include <optional>

// Splits a received answer body into lines the way the account service's answers are read: LF
// ends a line and is dropped, a CR stays part of the line, a last line without LF still counts,
// and a line longer than the caller's size is an error. A transfer failure that
// cut the body short is reported once the lines before it have been read.
class ResponseLineReader : public AnswerLines
{
public:
    ResponseLineReader() = default;
    explicit ResponseLineReader(QByteArray body, std::optional<int> readError = std::nullopt);

    std::optional<QByteArray> nextLine(qsizetype size, bool log) override;

private:
    QByteArray m_body;
    qsizetype m_pos = 0;
    std::optional<int> m_readError;
};
