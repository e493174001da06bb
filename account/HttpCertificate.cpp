/*
 * Reads a server's leaf certificate through libcurl's certificate info and computes its SHA-256
 * fingerprint. probeServerCertificate() makes a connection of its own for this, while
 * leafCertificateFingerprint() looks at a connection that a transfer already has. Both use the
 * same helpers, so their fingerprints can be compared byte for byte.
 */
#include "account/HttpCertificate.h"

#include "account/CurlHandles.h"

#include <QCryptographicHash>
#include <QList>

namespace {

// The leaf certificate's "Name:value" lines as libcurl reports them.
QList<QByteArray> leafCertificateLines(CURL* handle)
{
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1)
        return {};
    QList<QByteArray> lines;
    // Entry 0 of the chain is the server's own certificate. The list belongs to the handle, so the
    // lines are copied out.
    for (const curl_slist* item = info->certinfo[0]; item; item = item->next)
        lines.append(QByteArray(item->data));
    return lines;
}

QByteArray valueOf(const QList<QByteArray>& lines, const QByteArray& name)
{
    for (const QByteArray& line : lines)
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1);
    return {};
}

QByteArray fingerprintOf(const QList<QByteArray>& lines)
{
    QByteArray pem = valueOf(lines, "Cert");
    if (pem.isEmpty())
        return {};
    pem.replace("-----BEGIN CERTIFICATE-----", "").replace("-----END CERTIFICATE-----", "");
    // The hash is taken over the binary certificate, so line breaks in the PEM text make no
    // difference to it.
    const QByteArray der = QByteArray::fromBase64(pem.simplified().replace(' ', ""));
    if (der.isEmpty())
        return {};
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

} // namespace

QByteArray leafCertificateFingerprint(CURL* handle)
{
    return fingerprintOf(leafCertificateLines(handle));
}

CertificateFacts probeServerCertificate(CURLU* url, std::chrono::milliseconds connectTimeout)
{
    CertificateFacts facts;
    const CurlEasy handle(curl_easy_init());
    const CurlUrl copy(curl_url_dup(url));
    if (!handle || !copy)
        return facts;
    CURL* const h = handle.get();
    curl_easy_setopt(h, CURLOPT_CURLU, copy.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Stops after the connection and TLS handshake; no HTTP request is sent on this unchecked
    // connection.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
    // The caller gets empty facts, and the empty fingerprintBytes tell it that there is nothing to
    // compare.
    if (curl_easy_perform(h) != CURLE_OK)
        return facts;
    const QList<QByteArray> lines = leafCertificateLines(h);
    facts.issuer = QString::fromUtf8(valueOf(lines, "Issuer"));
    facts.subject = QString::fromUtf8(valueOf(lines, "Subject"));
    facts.fingerprintBytes = fingerprintOf(lines);
    // The bytes 0a ff are shown as 0A:FF.
    facts.fingerprint = QString::fromLatin1(facts.fingerprintBytes.toHex(':').toUpper());
    return facts;
}
