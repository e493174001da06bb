#pragma once

#include <QString>
#include <optional>
#include <string_view>

// Why the stack's last TLS handshake with the server failed. The stack tells a failed handshake
// to the registration only as an I/O error, like a server that is down; its reason (the
// certificate check and what it found) is only in its log. The log lines that the stack writes on
// the engine thread while a Scope is open reach the watch, which keeps the last failure until the
// registration takes it. Engine thread only.
class TlsFailureWatch
{
public:
    struct Failure
    {
        bool certificate = false; // the server's certificate was refused, not the handshake
        QString reason;           // the stack's words: the handshake's error and the check's findings
    };

    // While a Scope lives, the stack's log lines of this thread reach `watch`.
    class Scope
    {
    public:
        explicit Scope(TlsFailureWatch& watch);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TlsFailureWatch* m_previous;
    };

    // One line of the stack's log (from its log callback, on any thread).
    static void stackLogged(std::string_view message);
    // The failure seen since the last call, if any.
    std::optional<Failure> take();

    // What a log line says, for the watch and its tests.
    void note(std::string_view message);

private:
    QString m_findings; // the certificate check's complaints since the last handshake began
    std::optional<Failure> m_failure;
};
