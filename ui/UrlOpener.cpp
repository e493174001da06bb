/*
 * Wraps openUrlInBrowser() in a callable that hands its result back.
 */
#include "ui/UrlOpener.h"

#include "account/OpenUrlInBrowser.h"

UrlOpener defaultUrlOpener()
{
    return [](const QString& url) { return openUrlInBrowser(url); };
}
