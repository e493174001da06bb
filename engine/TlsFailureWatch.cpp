#include "engine/TlsFailureWatch.h"

#include <utility>

namespace {

// The watch of the session whose stack runs on this thread now (none on other threads).
thread_local TlsFailureWatch* current = nullptr;

constexpr std::string_view handshakeStarts = "now doing TLS handshake";
constexpr std::string_view handshakeFailed = "SSL handshake failed : ";
constexpr std::string_view certificateFound = "Found certificate depth=";
constexpr std::string_view flagsOpen = "flags=[";
// The certificate check's error as the TLS library words it.
constexpr std::string_view verificationFailed = "Certificate verification failed";

QString fromLog(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

} // namespace

TlsFailureWatch::Scope::Scope(TlsFailureWatch& watch)
    : m_previous(std::exchange(current, &watch))
{}

TlsFailureWatch::Scope::~Scope()
{
    current = m_previous;
}

void TlsFailureWatch::stackLogged(std::string_view message)
{
    if (current)
        current->note(message);
}

// "Found certificate depth=[0], flags=[CN-mismatch expired ]:" names what the check found wrong
// with one certificate of the chain; "SSL handshake failed : X509 - Certificate verification
// failed, …" ends the handshake.
void TlsFailureWatch::note(std::string_view message)
{
    if (message.find(handshakeStarts) != std::string_view::npos) {
        m_findings.clear();
        return;
    }
    if (const auto found = message.find(certificateFound); found != std::string_view::npos) {
        const auto open = message.find(flagsOpen, found);
        const auto close = open == std::string_view::npos ? open : message.find(']', open);
        if (close == std::string_view::npos)
            return;
        const QString flags =
            fromLog(message.substr(open + flagsOpen.size(), close - open - flagsOpen.size()));
        if (!flags.isEmpty() && !m_findings.contains(flags))
            m_findings += (m_findings.isEmpty() ? QString() : QStringLiteral(" ")) + flags;
        return;
    }
    if (const auto failed = message.find(handshakeFailed); failed != std::string_view::npos) {
        const std::string_view error = message.substr(failed + handshakeFailed.size());
        Failure failure;
        failure.certificate =
            !m_findings.isEmpty() || error.find(verificationFailed) != std::string_view::npos;
        failure.reason = fromLog(error.substr(0, error.find('\n')));
        if (!m_findings.isEmpty())
            failure.reason += QStringLiteral(" (") + m_findings + u')';
        m_failure = std::move(failure);
    }
}

std::optional<TlsFailureWatch::Failure> TlsFailureWatch::take()
{
    return std::exchange(m_failure, std::nullopt);
}
