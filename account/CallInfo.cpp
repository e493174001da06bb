/*
 * Turns one tariff line into a CallInfo. Only the number of fields is checked: a price that is no
 * number reads as 0, while a semicolon inside a text adds a field and makes the line fail.
 */
#include "account/CallInfo.h"

#include "account/AnswerFields.h"
#include "app/Exception.h"
#include "app/TextConversion.h"

CallInfo parseCallInfoLine(const QByteArray& line)
{
    const QList<QByteArray> fields = splitFields(line);
    if (fields.size() != 6)
        throw Exception(u"[VoipConfig::verifyCall] Invalid format of callinfo line, argc = %d",
                        static_cast<int>(fields.size()));
    CallInfo info;
    info.firstValue = readDecimal(fields[0]);
    info.pricePerMinute = readDecimal(fields[1]);
    info.firstInterval = readWholeNumber(fields[2]);
    info.nextInterval = readWholeNumber(fields[3]);
    info.callText = utf8ToWide(fields[4]);
    info.lastText = utf8ToWide(fields[5]);
    return info;
}
