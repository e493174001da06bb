/*
 * Supplies openUrlInBrowser as the default way to open addresses.
 */
#include "ui/desktop/UrlOpener.h"

#include "account/OpenUrlInBrowser.h"

UrlOpener defaultUrlOpener()
{
    return &openUrlInBrowser;
}
