#include "account/SystemInfo.h"

#include <QSysInfo>

bool SystemInfo::detect()
{
    m_description = QSysInfo::prettyProductName() + u' ' + QSysInfo::kernelVersion() + u' ';
    return true;
}

QString SystemInfo::describe() const
{
    const qsizetype paren = m_description.indexOf(u'(');
    return paren < 0 ? m_description : m_description.left(paren);
}
