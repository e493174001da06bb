#pragma once

#include "account/HttpPrompt.h"

#include <memory>

class CancelFlag;
class QObject;

// The HTTP client's questions asked from a request running on a worker thread: each question is
// handed to the thread of `home` (the windows' thread), asked there through `target`, and the
// worker waits for the answer. A request cancelled meanwhile stops waiting and takes the refusal.
class HttpPromptRelay : public HttpPrompt
{
public:
    HttpPromptRelay(HttpPrompt* target, QObject* home, std::shared_ptr<const CancelFlag> cancel);

    bool askCertificate(CertificateProblem problem, const QString& host, const QString& issuer,
                        const QString& subject, const QString& fingerprint) override;
    std::optional<Credentials> askCredentials(const QString& host, const QString& realm) override;

private:
    HttpPrompt* m_target;
    QObject* m_home;
    std::shared_ptr<const CancelFlag> m_cancel;
};
