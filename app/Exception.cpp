#include "app/Exception.h"

#include "app/Log.h"

Exception::Exception(QString message)
    : m_message(std::move(message))
{
    logError(u"%s", m_message);
}
