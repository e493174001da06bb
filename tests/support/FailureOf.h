#pragma once

#include "app/Exception.h"

#include <QString>

// The message of the Exception that `action` raises, or "<no exception>" when it raises none.
template <typename F> QString failureOf(F&& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}
