/*
 * Merges two sets of CA certificates into one PEM file, written through QSaveFile so that an
 * existing file at the path is replaced only once the new content is complete.
 */
#include "engine/TrustedRoots.h"

#include "app/Exception.h"
#include "app/Log.h"

#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>

void writeTrustedRoots(const QString& caFile, const QString& path)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (extra.isEmpty())
        logError(u"[VoipEngine::init] No CA certificate in '%s'", caFile);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        for (const QSslCertificate& certificate : system + extra)
            file.write(certificate.toPem());
    }
    // commit() also returns false when open() failed or a write went wrong, so this one check
    // covers them.
    if (!file.commit())
        throw Exception(u"[VoipEngine::init] Error writing the trusted CAs, error = %d", -1);
    logInfo(u"[VoipEngine::init] Trusting %d CA certificates of the system and %d of '%s'",
            static_cast<int>(system.size()), static_cast<int>(extra.size()), caFile);
}
