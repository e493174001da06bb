/*
 * Runs blocking HTTP requests over libcurl. open() checks the URL and sets up a Transfer,
 * sendRequest() or postMultipart() performs it, and getRespondLine() then hands out the buffered
 * body line by line. While a transfer runs, libcurl's callbacks fill the Transfer with headers and
 * body and draw the upload from it. sendRequest() repeats the transfer after the user accepted a
 * certificate or entered a password; postMultipart() makes one attempt. An error that comes after
 * the answer has begun to count is kept in m_readError and reported when the body is read.
 */
#include "account/HttpInet.h"

#include "account/CancelFlag.h"
#include "account/CurlHandles.h"
#include "account/HttpCertificate.h"
#include "account/HttpPrompt.h"
#include "app/Exception.h"
#include "app/Log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>
#include <mutex>

namespace {

// The longest URL parts taken: 254 characters of scheme and of host, 255 of path with query (the
// callers' buffers of 255 and 256 characters with their terminating zero); a longer URL is
// refused.
constexpr qsizetype maxSchemeChars = 254;
constexpr qsizetype maxHostChars = 254;
constexpr qsizetype maxPathChars = 255;
// Both the size of the buffer that measures the log and the most that one onUpload() call reads
// from it.
constexpr qsizetype fileChunkBytes = 4096;
constexpr long maxRedirects = 10;

// A failure before any answer that says the service cannot be reached from here now (no route,
// no name resolution, nobody listening, no answer in time, the connection cut), as opposed to
// a refusal or an answer the program cannot use.
FailureKind failureKindOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return FailureKind::Unreachable;
    default:
        return FailureKind::Other;
    }
}

void initCurlOnce()
{
    // Requests may run on several threads at once, and the global setup must be finished before
    // the first handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QByteArray urlPart(CURLU* url, CURLUPart part)
{
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw)
        return {};
    const CurlText text(raw);
    return QByteArray(text.get());
}

// A millisecond tick since boot, as the 32-bit value the boundary is built from.
std::int32_t millisecondTick()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec / 1000000);
    // The value turns negative after 2^31 ms, about 24.9 days, and wraps after about 49.7 days. At
    // 2^32 - 5 ms it is -5, and the boundary then simply holds one more dash.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

// X509 verification results that mean "the issuer is not known".
bool isUnknownIssuer(long verifyResult)
{
    switch (verifyResult) {
    case 2:  // unable to get issuer certificate
    case 18: // self-signed certificate
    case 19: // self-signed certificate in chain
    case 20: // unable to get local issuer certificate
    case 21: // unable to verify the first certificate
        return true;
    default:
        return false;
    }
}

// Whether a WWW-Authenticate challenge names a scheme that never sends the password itself.
bool isSafeScheme(const QByteArray& challenge)
{
    const QByteArray scheme = challenge.left(challenge.indexOf(' ')).toLower();
    return scheme == "digest" || scheme == "ntlm" || scheme == "negotiate";
}

QString realmOf(const QByteArray& challenge)
{
    // Only the search runs on a lowercase copy; the realm is cut from the original and keeps its
    // case. For Digest realm="Staff", nonce="x" the result is Staff.
    const qsizetype at = challenge.toLower().indexOf("realm=\"");
    if (at < 0)
        return {};
    const qsizetype start = at + 7;
    const qsizetype end = challenge.indexOf('"', start);
    // Without a closing quote the rest of the challenge is taken.
    return QString::fromUtf8(challenge.mid(start, end < 0 ? -1 : end - start));
}

// The hooks through which a request's CancelFlag reaches libcurl's transfer.
int onProgress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any value but 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<const CancelFlag*>(flag)->isCancelled() ? 1 : 0;
}

curl_socket_t onOpenSocket(void* flag, curlsocktype, curl_sockaddr* address)
{
    const int fd =
        static_cast<CancelFlag*>(flag)->openSocket(address->family, address->socktype, address->protocol);
    // After a cancel openSocket() gives -1, so libcurl cannot go on to another address of the host
    // either.
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int onCloseSocket(void* flag, curl_socket_t fd)
{
    return static_cast<CancelFlag*>(flag)->closeSocket(fd);
}

void watchCancelFlag(CURL* h, CancelFlag* flag)
{
    // libcurl calls the progress function only when NOPROGRESS is off. The flag is passed as a raw
    // pointer and must outlive the handle, because cleaning up the handle still closes sockets
    // through onCloseSocket().
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, flag);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, flag);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, flag);
}

} // namespace

// The libcurl side of one open context: the handle, the cracked URL and everything the
// callbacks fill in while a transfer runs.
struct HttpInet::Transfer
{
    CurlEasy easy;
    CurlUrl url;
    CurlHeaderList headers;
    // libcurl writes here through a raw pointer, and the callbacks get the address of the whole
    // struct. A Transfer must therefore not move; open() keeps it on the heap and moves only the
    // pointer to it.
    char errorText[CURL_ERROR_SIZE] = {};

    // The answer.
    qint64 maxBody = 0;
    QByteArray body;
    bool bodyTooLarge = false;
    long headerStatus = 0;
    bool hasLocation = false;
    // Set once the headers of a final answer have ended. From then on sendRequest() treats a
    // transfer error as a problem of reading the body, not as a failed request.
    bool headersComplete = false;
    QList<QByteArray> challenges; // the WWW-Authenticate headers of the last answer

    // What the user allowed for this request.
    bool ignoreUnknownIssuer = false;
    bool ignoreNameMismatch = false;
    // Raw SHA-256 bytes; empty as long as the user has accepted no certificate.
    QByteArray acceptedFingerprint;
    std::optional<HttpPrompt::Credentials> credentials;

    // The multipart upload.
    QByteArray uploadHead;
    qsizetype uploadHeadPos = 0;
    std::FILE* file = nullptr;
    // Bytes of the measured length still to be sent.
    qint64 fileLeft = 0;
    QByteArray uploadTail;
    qsizetype uploadTailPos = 0;
    bool uploadStarted = false;
    bool uploadDone = false;
    bool fileShort = false;

    // Clears only what an answer brought. What the user allowed must survive, because
    // sendRequest() calls this before each retry.
    void resetAnswer()
    {
        body.clear();
        bodyTooLarge = false;
        headerStatus = 0;
        hasLocation = false;
        headersComplete = false;
        challenges.clear();
        errorText[0] = '\0';
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
        // One transfer can bring several header blocks, for redirects or login rounds. Each status
        // line starts afresh, so the facts of the last block are the ones that remain.
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> words = line.split(' ');
            t.headerStatus = words.size() > 1 ? words[1].toLong() : 0;
            t.hasLocation = false;
            t.headersComplete = false;
            t.challenges.clear();
        } else if (line.isEmpty()) {
            // A 302 with a Location header leaves headersComplete false, since libcurl goes on to
            // the target; the 200 that follows sets it. A 302 without Location is final, and a 100
            // is not.
            const bool followed = t.hasLocation && t.headerStatus >= 300 && t.headerStatus < 400;
            t.headersComplete = t.headerStatus >= 200 && !followed;
        } else if (line.toLower().startsWith("location:")) {
            t.hasLocation = true;
        } else if (line.toLower().startsWith("www-authenticate:")) {
            // 17 is the length of "www-authenticate:". A server may send several such headers, one
            // for each scheme.
            t.challenges.append(line.mid(17).trimmed());
        }
        // libcurl aborts the transfer if the callback reports fewer bytes than it was given.
        return bytes;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        // With a limit of 100 and 90 bytes held, a chunk of 10 still fits and one of 11 is
        // refused. Returning 0 ends the transfer, the partial body is freed, and getRespondLine()
        // reports the size.
        if (t.body.size() + static_cast<qint64>(bytes) > t.maxBody) {
            t.bodyTooLarge = true;
            t.body.clear();
            t.body.squeeze();
            return 0;
        }
        t.body.append(data, static_cast<qsizetype>(bytes));
        return bytes;
    }

    static size_t onUpload(char* buffer, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        t.uploadStarted = true;
        const auto room = static_cast<qsizetype>(size) * static_cast<qsizetype>(count);
        // Each call serves one part only, in the order head, file, tail. A call may return less
        // than the buffer holds; libcurl simply asks again.
        if (t.uploadHeadPos < t.uploadHead.size()) {
            const qsizetype n = std::min(room, t.uploadHead.size() - t.uploadHeadPos);
            std::copy_n(t.uploadHead.constData() + t.uploadHeadPos, n, buffer);
            t.uploadHeadPos += n;
            return static_cast<size_t>(n);
        }
        if (t.fileLeft > 0) {
            // Never reads past the measured length, so lines added to the log since then stay out
            // and the announced total remains right. With 1000 bytes left and a larger buffer,
            // 1000 are read.
            const auto want = static_cast<size_t>(std::min({room, fileChunkBytes, t.fileLeft}));
            const size_t got = t.file ? std::fread(buffer, 1, want, t.file) : 0;
            if (got == 0) {
                // The file became shorter than measured: the promised length cannot be kept.
                t.fileShort = true;
                return CURL_READFUNC_ABORT;
            }
            t.fileLeft -= static_cast<qint64>(got);
            return got;
        }
        const qsizetype n = std::min(room, t.uploadTail.size() - t.uploadTailPos);
        std::copy_n(t.uploadTail.constData() + t.uploadTailPos, n, buffer);
        t.uploadTailPos += n;
        // From here the whole body has been handed over, and postMultipart() takes a later error
        // for a failure to read the answer.
        if (t.uploadTailPos == t.uploadTail.size())
            t.uploadDone = true;
        return static_cast<size_t>(n);
    }

    // After the user accepted a certificate, only that certificate is accepted on the retry.
    static int onConnected(void* user, char*, char*, int, int)
    {
        auto& t = *static_cast<Transfer*>(user);
        // Without a pinned certificate, libcurl's own checks have already decided about the
        // connection.
        if (t.acceptedFingerprint.isEmpty())
            return CURL_PREREQFUNC_OK;
        char* scheme = nullptr;
        curl_easy_getinfo(t.easy.get(), CURLINFO_SCHEME, &scheme);
        if (!scheme || QByteArray(scheme).toLower() != "https")
            return CURL_PREREQFUNC_OK;
        // This hook runs after the TLS handshake and before the request goes out, so a different
        // certificate stops the transfer with nothing of the request sent.
        return leafCertificateFingerprint(t.easy.get()) == t.acceptedFingerprint ? CURL_PREREQFUNC_OK
                                                                                 : CURL_PREREQFUNC_ABORT;
    }
};

HttpInet::HttpInet(HttpInetOptions options)
    : m_options(std::move(options))
{}

HttpInet::~HttpInet() = default;

QByteArray HttpInet::multipartBoundary(std::int32_t tick)
{
    return QByteArray("---------------------------") + QByteArray::number(tick);
}

void HttpInet::open(const QString& url)
{
    // The old context goes first and m_transfer is set only at the end, so an exception on the way
    // leaves this object closed and not half set up.
    close();
    initCurlOnce();
    auto t = std::make_unique<Transfer>();
    t->easy.reset(curl_easy_init());
    if (!t->easy)
        throw Exception(u"HttpInetOpen: Internet open failed, le: %d", static_cast<int>(CURLE_FAILED_INIT));
    CURL* const h = t->easy.get();

    // The description comes from the system; a line break in it must not end the header.
    QString system = m_options.systemDescription;
    system.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray agent = formatText(u"%s %s", QStringLiteral("KavrenHTTPClient"), system).toUtf8();
    // libcurl copies string options, so the temporary byte arrays here and below may go away after
    // the call.
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());

    CURLcode rc =
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connectTimeout.count()));
    if (rc != CURLE_OK)
        throw Exception(u"InetOpen: InternetSetOptions error - CONNECT_TIMEOUT, le: %d",
                        static_cast<int>(rc));
    // "Nothing received for this long": below one byte per second over the whole time.
    rc = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // At least 1, because a time of 0 would switch the check off.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                              static_cast<long>(std::max<std::int64_t>(1, m_options.receiveTimeout.count())));
    if (rc != CURLE_OK)
        throw Exception(u"InetOpen: InternetSetOptions error - RECEIVE_TIMEOUT, le: %d",
                        static_cast<int>(rc));

    t->url.reset(curl_url());
    if (!t->url)
        throw Exception(u"InternetCrackUrl error, le: %d", static_cast<int>(CURLUE_OUT_OF_MEMORY));
    const CURLUcode uc = curl_url_set(t->url.get(), CURLUPART_URL, url.toUtf8().constData(), 0);
    if (uc != CURLUE_OK)
        throw Exception(u"InternetCrackUrl error, le: %d", static_cast<int>(uc));
    const QByteArray scheme = urlPart(t->url.get(), CURLUPART_SCHEME).toLower();
    const QByteArray host = urlPart(t->url.get(), CURLUPART_HOST);
    const QByteArray path = urlPart(t->url.get(), CURLUPART_PATH);
    const QByteArray query = urlPart(t->url.get(), CURLUPART_QUERY);
    if (scheme != "http" && scheme != "https")
        throw Exception(u"InternetCrackUrl error, le: %d", static_cast<int>(CURLUE_UNSUPPORTED_SCHEME));
    // The added 1 is the "?" between path and query: a path of 200 with a query of 54 makes 255
    // and passes, while a query of 55 is refused.
    if (host.isEmpty() || scheme.size() > maxSchemeChars || host.size() > maxHostChars ||
        path.size() + (query.isEmpty() ? 0 : query.size() + 1) > maxPathChars)
        throw Exception(u"InternetCrackUrl error, le: %d", static_cast<int>(CURLUE_MALFORMED_INPUT));

    // libcurl uses this URL object instead of copying it, so it lives in the Transfer next to the
    // handle. After a change to it the option has to be set again, as followContactedServer()
    // does.
    rc = curl_easy_setopt(h, CURLOPT_CURLU, t->url.get());
    if (rc != CURLE_OK)
        throw Exception(u"InternetConnect failed, le: %d", static_cast<int>(rc));
    // Keeps libcurl from using signals for timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so an answer cannot lead libcurl to a local
    // file.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, t.get());
    if (!m_options.caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, m_options.caFile.toLocal8Bit().constData());
    t->maxBody = m_options.maxBodyBytes;
    if (m_options.cancel)
        watchCancelFlag(h, m_options.cancel.get());

    m_url = url;
    m_host = QString::fromUtf8(host);
    m_transfer = std::move(t);
    m_fields.clear();
}

void HttpInet::addFormField(const QString& name, const QString& value)
{
    // Fields are sent by postMultipart() in the order they were added. open() and close() clear
    // the list, so they have to be added after open().
    m_fields.append({name, value});
}

void HttpInet::requireOpen() const
{
    if (!m_transfer)
        throw Exception(u"HttpOpenRequest failed, le: %d", static_cast<int>(CURLE_FAILED_INIT));
    // A request cancelled between two steps ends here with the same code that an aborted transfer
    // gives.
    if (m_options.cancel && m_options.cancel->isCancelled())
        throw Exception(u"HttpSendRequest failed, le: %d", static_cast<int>(CURLE_ABORTED_BY_CALLBACK));
}

void HttpInet::resetAnswer()
{
    m_transfer->resetAnswer();
    m_status = 0;
    m_readError.reset();
    // The reader was made from the body that has just been cleared; getRespondLine() builds a new
    // one for the next answer.
    m_reader.reset();
}

void HttpInet::sendRequest(const QString& verb)
{
    requireOpen();
    Transfer& t = *m_transfer;
    CURL* const h = t.easy.get();
    if (verb == u"GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        const QByteArray method = verb.toLatin1();
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    // Each pass is one attempt. Another pass follows only when the user accepted a certificate or
    // gave a password; a refusal throws out of the asking method. A wrong password brings another
    // 401 and so another question.
    for (;;) {
        resetAnswer();
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, t.ignoreUnknownIssuer ? 0L : 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, t.ignoreNameMismatch ? 0L : 2L);
        // The certificate details are needed only when onConnected() has a fingerprint to compare
        // with.
        curl_easy_setopt(h, CURLOPT_CERTINFO, t.acceptedFingerprint.isEmpty() ? 0L : 1L);
        const CURLcode rc = curl_easy_perform(h);
        // Without a final answer the request itself has failed. If the headers were complete or
        // the body grew too large, the status is still judged below and the error waits in
        // m_readError.
        if (rc != CURLE_OK && !t.headersComplete && !t.bodyTooLarge) {
            logInfo(u"HttpInet: %S", QByteArray(t.errorText));
            if (rc == CURLE_PEER_FAILED_VERIFICATION) {
                askAboutCertificate(rc);
                continue;
            }
            throw Exception(failureKindOf(rc), u"HttpSendRequest failed, le: %d", static_cast<int>(rc));
        }
        if (rc != CURLE_OK)
            m_readError = rc;
        long status = 0;
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            throw Exception(u"HttpQueryInfo status code error, le: %d",
                            static_cast<int>(CURLE_BAD_FUNCTION_ARGUMENT));
        m_status = status;
        // Only 200 counts as success; other codes, 204 included, end in the exception below,
        // except 401.
        if (status == 200)
            return;
        if (status == 401) {
            askForCredentials();
            continue;
        }
        throw Exception(u"HTTP Status: %d failed", static_cast<int>(status));
    }
}

QString HttpInet::followContactedServer()
{
    Transfer& t = *m_transfer;
    char* effective = nullptr;
    curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
    const QByteArray current = urlPart(t.url.get(), CURLUPART_URL);
    // If host a redirected to host b, the effective URL names b. The stored URL and m_host then
    // change to b, so the questions to the user name the server that caused them.
    if (effective && current != effective &&
        curl_url_set(t.url.get(), CURLUPART_URL, effective, 0) == CURLUE_OK) {
        // The retry goes straight to the server that asked, so that what the user allowed for it
        // is used there and nowhere else.
        curl_easy_setopt(t.easy.get(), CURLOPT_CURLU, t.url.get());
        m_host = QString::fromUtf8(urlPart(t.url.get(), CURLUPART_HOST));
    }
    return QString::fromLatin1(urlPart(t.url.get(), CURLUPART_SCHEME).toLower());
}

// Returns only when the retry may go ahead; each other outcome throws. The problem is sorted out
// first, then the server's certificate is read and shown, and at last its fingerprint is pinned
// for the retry.
void HttpInet::askAboutCertificate(int code)
{
    Transfer& t = *m_transfer;
    const QByteArray error = QByteArray(t.errorText).toLower();
    long verifyResult = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    // libcurl reports a wrong name and an untrusted chain with the same code, so the name problem
    // is recognised by the error text.
    const bool nameMismatch =
        !t.ignoreNameMismatch && (error.contains("target host name") || error.contains("common name"));
    const bool unknownIssuer = !nameMismatch && !t.ignoreUnknownIssuer && isUnknownIssuer(verifyResult);
    // Other problems are not put to the user: an expired certificate, verify result 10, ends here.
    // So does a problem that was already accepted and comes back.
    if (!nameMismatch && !unknownIssuer)
        throw Exception(u"HttpSendRequest failed, le: %d", code);

    // After a redirect the certificate in question is the redirect target's: that server is
    // named to the user and its certificate is the one read and pinned.
    const QByteArray acceptedBefore = t.acceptedFingerprint;
    // Remembered before followContactedServer() may change m_host, for the comparison with the
    // earlier acceptance below.
    const QString hostBefore = m_host;
    followContactedServer();
    const auto problem = unknownIssuer ? HttpPrompt::CertificateProblem::UnknownIssuer
                                       : HttpPrompt::CertificateProblem::NameMismatch;
    bool accepted = false;
    CertificateFacts facts;
    if (m_options.prompt) {
        // The failed transfer left no certificate to show, so a separate connection reads it.
        facts = probeServerCertificate(t.url.get(), m_options.connectTimeout);
        accepted =
            m_options.prompt->askCertificate(problem, m_host, facts.issuer, facts.subject, facts.fingerprint);
    }
    if (!accepted) {
        if (unknownIssuer)
            throw Exception(QStringLiteral("Unknown CA - cancel"));
        throw Exception(QStringLiteral("SEC_CERT_ON_INVALID cancel"));
    }
    // The retry must meet the very certificate the user saw; without one to compare, nothing.
    if (facts.fingerprintBytes.isEmpty())
        throw Exception(u"HttpSendRequest failed, le: %d", code);
    // A second question can come up when a certificate has both an unknown issuer and a wrong
    // name. It may only widen the first acceptance for the same certificate on the same host;
    // otherwise that permission would pass to another server.
    if (!acceptedBefore.isEmpty() && (acceptedBefore != facts.fingerprintBytes || hostBefore != m_host))
        throw Exception(u"HttpSendRequest failed, le: %d", static_cast<int>(CURLE_ABORTED_BY_CALLBACK));
    // The two ignore flags relax libcurl's checks for the whole request, and this fingerprint is
    // what still ties https connections to the accepted certificate.
    t.acceptedFingerprint = facts.fingerprintBytes;
    if (unknownIssuer)
        t.ignoreUnknownIssuer = true;
    else
        t.ignoreNameMismatch = true;
}

void HttpInet::askForCredentials()
{
    Transfer& t = *m_transfer;
    // The server that answered 401 is asked again directly; over plain http the password may only
    // go by a scheme that never sends it itself, so Basic is offered over TLS alone.
    const bool tls = followContactedServer() == u"https";
    QList<QByteArray> usable = t.challenges;
    // If a plain http server offers Basic and Digest, only Digest stays, and the realm shown to
    // the user is taken from it.
    if (!tls)
        usable.removeIf([](const QByteArray& challenge) { return !isSafeScheme(challenge); });
    if (!tls && usable.isEmpty()) {
        logInfo(u"HttpInet: %s asks for a password without TLS and offers no safe scheme; none is sent",
                m_host);
        throw Exception(u"HTTP Status: %d failed", 401);
    }
    std::optional<HttpPrompt::Credentials> answer;
    if (m_options.prompt)
        answer =
            m_options.prompt->askCredentials(m_host, usable.isEmpty() ? QString() : realmOf(usable.first()));
    if (!answer)
        throw Exception(QStringLiteral("Enter password dialog canceled"));
    t.credentials = std::move(answer);
    CURL* const h = t.easy.get();
    // Leaving Basic out of the mask keeps libcurl from choosing it over plain http, even if the
    // server offers it.
    const unsigned long schemes = tls ? CURLAUTH_ANY : (CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(schemes));
    // By default libcurl gives these only to the host it starts with and not to redirect targets;
    // followContactedServer() has made that host the one that asked.
    curl_easy_setopt(h, CURLOPT_USERNAME, t.credentials->user.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, t.credentials->password.toUtf8().constData());
}

// Sends the form fields and the log in one POST. It asks the user nothing and does not judge the
// status itself; getRespondLine() refuses an answer other than 200.
void HttpInet::postMultipart(const QByteArray& fileFieldName)
{
    requireOpen();
    Transfer& t = *m_transfer;
    CURL* const h = t.easy.get();
    resetAnswer();

    const QByteArray boundary = multipartBoundary(millisecondTick());
    QByteArray head;
    for (const auto& [name, value] : m_fields) {
        head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() +
                "\"\r\n\r\n" + value.toUtf8() + "\r\n";
    }
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileFieldName +
            "\"; filename=\"pjsip.log\"\r\nContent-Type: text/plain\r\n\r\n";
    const QByteArray tail = "--" + boundary + "--\r\n";

    // The log is measured by reading it through, then sent from its start.
    std::FILE* const file = logStream();
    qint64 fileLength = 0;
    if (file) {
        char chunk[fileChunkBytes];
        for (size_t got = 0; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            fileLength += static_cast<qint64>(got);
        // The measuring loop stops at the end of the file or on a read error. Both marks are
        // cleared and the position goes back, so that onUpload() can read from the start.
        std::clearerr(file);
        std::fseek(file, 0, SEEK_SET);
    }
    t.uploadHead = head;
    t.uploadHeadPos = 0;
    t.file = file;
    t.fileLeft = fileLength;
    t.uploadTail = tail;
    t.uploadTailPos = 0;
    t.uploadStarted = t.uploadDone = t.fileShort = false;
    // Must match what onUpload() hands out, as it is announced to the server. Head 300, log 5000
    // and tail 60 make 5360, sent as 300, 4096, 904 and 60 if the buffer is large enough. Without
    // a log stream the file part is empty.
    const qint64 total = head.size() + fileLength + tail.size();

    const QByteArray contentType = "Content-Type: multipart/form-data; boundary=" + boundary;
    curl_slist* headers = curl_slist_append(nullptr, contentType.constData());
    // The body follows the headers at once; no 100-continue round.
    headers = headers ? curl_slist_append(headers, "Expect:") : nullptr;
    // libcurl does not copy header lists, so the Transfer keeps this one alive while the handle
    // uses it.
    t.headers.reset(headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Removes a verb that an earlier sendRequest() may have set; it would otherwise replace POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::onUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    // What the user allowed in sendRequest() does not loosen the upload: issuer and host name are
    // checked in full again.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    m_status = status;
    // An oversized body also ends the transfer with an error, but getRespondLine() has its own
    // message for that.
    if (rc == CURLE_OK || t.bodyTooLarge)
        return;
    logInfo(u"HttpInet: %S", QByteArray(t.errorText));
    // The upload was complete or an answer had come, so the sending counts as done and the error
    // is left for getRespondLine().
    if (t.uploadDone || t.headersComplete) {
        m_readError = rc;
        return;
    }
    // If libcurl never asked for body data, the failure lies in connecting or sending the headers
    // and gets the other message. A log that turned out too short is reported as a read error.
    if (t.uploadStarted)
        throw Exception(u"InternetWriteFile error %d", static_cast<int>(t.fileShort ? CURLE_READ_ERROR : rc));
    throw Exception(u"Error on HttpSendRequestEx %lu", static_cast<unsigned long>(rc));
}

std::optional<QByteArray> HttpInet::getRespondLine(qsizetype size, bool log)
{
    if (!m_transfer)
        throw Exception(u"Not valid status of respond, status: %d", 0);
    const Transfer& t = *m_transfer;
    // Status 0 with a stored error means that the upload went out and no answer came back. This is
    // tested before the status, which would otherwise hide the real cause.
    if (m_status == 0 && m_readError)
        throw Exception(u"InternetReadFile error, le: %d", *m_readError);
    if (m_status != 200)
        throw Exception(u"Not valid status of respond, status: %d", static_cast<int>(m_status));
    if (t.bodyTooLarge)
        throw Exception(u"HttpInetGetRespondLine - response body is larger than %d bytes",
                        static_cast<int>(m_options.maxBodyBytes));

    // Created on the first call and then kept, so each further call continues after the line
    // before.
    if (!m_reader)
        m_reader.emplace(t.body, m_readError);
    return m_reader->nextLine(size, log);
}

void HttpInet::close()
{
    // Dropping the Transfer ends the connection and forgets the accepted certificate and the
    // password; the next open() starts without them.
    m_transfer.reset();
    m_fields.clear();
    m_status = 0;
    m_readError.reset();
    m_reader.reset();
}
