/*
 * Both format constructors delegate here, so one place logs each new message.
 */
#include "app/Exception.h"

#include "app/Log.h"

Exception::Exception(QString message, FailureKind kind)
    : m_message(std::move(message))
    , m_kind(kind)
{
    logError(u"%s", m_message);
}
