#pragma once

#include <QString>
#include <functional>

// Opens an address in the default browser. The result follows the shell's convention: above 32
// when the browser was started, otherwise an error code (2 not found, 5 access denied, 8 out of
// memory, 31 no application associated, ...).
using UrlOpener = std::function<int(const QString& url)>;

// The program's own browser start.
UrlOpener defaultUrlOpener();
