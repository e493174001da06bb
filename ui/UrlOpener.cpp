#include "ui/UrlOpener.h"

UrlOpener defaultUrlOpener()
{
    // Until the account layer's browser start is wired in, nothing is associated with addresses.
    return [](const QString&) { return 31; };
}
