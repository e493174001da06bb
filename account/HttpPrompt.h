#pragma once

#include <QString>
#include <optional>

// What the HTTP client asks the user when a request cannot go on by itself: a server
// certificate it cannot trust, or a server that wants a user name and password. The windows
// implement it; without one every such request is refused.
class HttpPrompt
{
public:
    enum class CertificateProblem
    {
        UnknownIssuer,
        NameMismatch
    };

    struct Credentials
    {
        QString user;
        QString password;
    };

    virtual ~HttpPrompt() = default;

    // True: go on with this one request despite the problem. fingerprint is the SHA-256 of the
    // server certificate, as colon-separated hexadecimal bytes; any field may be empty when the
    // certificate could not be read.
    virtual bool askCertificate(CertificateProblem problem, const QString& host, const QString& issuer,
                                const QString& subject, const QString& fingerprint) = 0;

    // The server at host answered 401; nullopt when the user cancels.
    virtual std::optional<Credentials> askCredentials(const QString& host, const QString& realm) = 0;
};
