#pragma once

#include "account/HttpPrompt.h"

class QWidget;

// The HTTP client's questions to the user, as dialogs over the window that is in front: the
// certificate question (default No) and the 401 credentials.
class HttpPromptDialogs : public HttpPrompt
{
public:
    bool askCertificate(CertificateProblem problem, const QString& host, const QString& issuer,
                        const QString& subject, const QString& fingerprint) override;
    std::optional<Credentials> askCredentials(const QString& host, const QString& realm) override;

private:
    static QWidget* parentWindow();
};
