#pragma once

#include <QString>

// The CAs the engine trusts for the SIP server's certificate beside the system's store: writes
// the system's CAs and those of `caFile` (a private operator's CA, PEM) into one PEM file at
// `path` for the stack, which takes one file or folder only. A named file that holds no
// certificate is logged and adds nothing: a server signed by its CA is then refused, never
// accepted unchecked. Throws Exception when `path` cannot be written.
void writeTrustedRoots(const QString& caFile, const QString& path);
