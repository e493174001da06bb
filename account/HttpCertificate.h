#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <curl/curl.h>

// What the user is shown about a server certificate that could not be trusted.
struct CertificateFacts
{
    QString issuer;
    QString subject;
    QString fingerprint;         // SHA-256 as colon-separated hexadecimal bytes
    QByteArray fingerprintBytes; // the same as raw bytes; empty when nothing could be read
};

// Connects to the URL's server without checking its certificate, only to read it.
CertificateFacts probeServerCertificate(CURLU* url, std::chrono::milliseconds connectTimeout);

// The SHA-256 of the server certificate of the handle's current connection (needs CERTINFO);
// empty when there is none.
QByteArray leafCertificateFingerprint(CURL* handle);
