#pragma once

#include "account/AnswerLines.h"
#include "account/ResponseLineReader.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class CancelFlag;
class HttpPrompt;

// How HttpInet contexts behave. The program uses the defaults; tests shorten the time-outs and
// add a trust anchor.
struct HttpInetOptions
{
    // The operating-system description that follows "KavrenHTTPClient" in the user agent.
    QString systemDescription;
    std::chrono::milliseconds connectTimeout{20000};
    // A transfer that receives (or sends) nothing for this long fails; whole seconds.
    std::chrono::seconds receiveTimeout{20};
    // Asked about untrusted certificates and 401 answers; none: such requests are refused.
    HttpPrompt* prompt = nullptr;
    // Trusted certificates (PEM file) instead of the system's store; empty: the system's.
    QString caFile;
    // An answer body longer than this is refused instead of being kept in memory.
    qint64 maxBodyBytes = qint64{1024} * 1024;
    // Set from another thread, it ends the transfer at once with libcurl's "aborted" code.
    std::shared_ptr<CancelFlag> cancel;
};

// One blocking request to the account service: open on a URL, send a GET or the multipart POST
// of the problem report, read the answer line by line, close. Each context makes one fresh
// connection; nothing is cached or shared between contexts. Every failure is an Exception with
// the texts the callers and the support staff know, with libcurl's error code as the number; a
// request that found no one to answer it (no route, no name, refused, timed out, cut before the
// answer) is of the kind FailureKind::Unreachable.
class HttpInet : public AnswerLines
{
public:
    explicit HttpInet(HttpInetOptions options = {});
    ~HttpInet() override;
    HttpInet(const HttpInet&) = delete;
    HttpInet& operator=(const HttpInet&) = delete;

    // Checks and splits the URL (http or https only) and prepares the transfer; empties the
    // form-field list.
    void open(const QString& url);
    // Appends a part for the next multipart POST; the order is kept on the wire.
    void addFormField(const QString& name, const QString& value);
    // Sends the request and returns only when the final answer (after redirects) has status
    // 200; certificate problems and 401 go through the prompt.
    void sendRequest(const QString& verb);
    // POSTs the form fields and the log file (from logStream(), positioned at its start by the
    // caller) as multipart/form-data. The status is checked by the first read.
    void postMultipart(const QByteArray& fileFieldName);
    // The next answer line without its LF (a CR stays), cut at a zero byte; nullopt at the end
    // of the body. A line longer than size throws. The line goes to the log when log is true.
    std::optional<QByteArray> getRespondLine(qsizetype size, bool log = true);
    std::optional<QByteArray> nextLine(qsizetype size, bool log) override
    {
        return getRespondLine(size, log);
    }
    // Releases the transfer and empties the form-field list; safe to repeat.
    void close();

    long status() const { return m_status; }

    // The boundary of a multipart body sent at the given millisecond tick.
    static QByteArray multipartBoundary(std::int32_t tick);

private:
    struct Transfer;

    void requireOpen() const;
    void resetAnswer();
    // Points the transfer at the server that gave the last answer (after redirects); its scheme.
    QString followContactedServer();
    void askAboutCertificate(int code);
    void askForCredentials();

    HttpInetOptions m_options;
    std::unique_ptr<Transfer> m_transfer;
    QString m_url;
    QString m_host;
    QList<QPair<QString, QString>> m_fields;
    long m_status = 0;
    // A failure after the answer's headers arrived: reported once the lines before it are read.
    std::optional<int> m_readError;
    std::optional<ResponseLineReader> m_reader;
};
