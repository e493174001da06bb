/*
 * Looks up one named number in a command line, leaving the caller's default where the text gives
 * none.
 */
#include "BenchArguments.h"

#include <algorithm>

BenchArguments::BenchArguments(QStringList arguments)
    : m_arguments(std::move(arguments))
{}

int BenchArguments::number(const QString& name, int fallback, int least) const
{
    const qsizetype at = m_arguments.indexOf(name);
    // Index 0 is the program itself, and a name in last place has no value after it.
    if (at < 1 || at + 1 >= m_arguments.size())
        return fallback;
    bool ok = false;
    const int value = m_arguments[at + 1].toInt(&ok);
    return ok ? std::max(least, value) : fallback;
}
