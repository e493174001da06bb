#pragma once

#include <QString>
#include <QStringList>

// The "--name value" options of a benchmark's command line. A name missing, or without a number
// after it, leaves the default.
class BenchArguments
{
public:
    explicit BenchArguments(QStringList arguments);

    // The number after `name`, at least `least`; `fallback` when there is none.
    int number(const QString& name, int fallback, int least = 1) const;

private:
    QStringList m_arguments;
};
