/*
 * Sends one http or https request with libcurl and returns the answer, or reports a failure as a
 * NetError. send() and both stream() functions lead to perform(), which checks the request, sets
 * up handles of its own and drives the transfer in a loop on the calling thread. libcurl calls
 * onHeader(), onBody() and onRead() from within that loop, so the Transfer they share needs no
 * lock. The loop also watches for cancelling and for silence, and at its end the curl result
 * becomes a response or an error kind. initialise() must have succeeded before the first request.
 */
#include "net/http_client.h"

#include "app/core_language.h"
#include "bridge/backend_threads.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tarnwick::core::net {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running transfer looks at its cancel flag and idle deadline.
constexpr int kPollMs = 50;
// The most of an error answer's body stream() keeps.
constexpr size_t kErrorBodyLimit = 1024 * 1024;
// The buffer of a streamed body coming in: larger than libcurl's default, for bulk transfers.
constexpr long kStreamBuffer = 512 * 1024;
// The buffer of a body going out. libcurl's default: a larger one sent more slowly on loopback.
constexpr long kUploadBuffer = 64 * 1024;

// Set once curl_global_init() has succeeded; perform() refuses to run before that.
std::atomic<bool> g_initialised {false};

// Header names are compared without regard to case, so both sides go through here. The unsigned
// char matters: tolower() is undefined for negative values other than EOF.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Also removes the line end that libcurl leaves on a header line. Text of blanks alone becomes
// empty.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A line break in a header value would begin another header, and a NUL would end the text early
// where it is passed as a C string. The length 3 is given because the set itself holds a NUL.
bool hasLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The characters HTTP allows in methods and header names: "X-Id" passes, "X Id" and "X:Id" do not.
bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c)
            || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c))
            != std::string_view::npos;
    });
}

// These deleters let unique_ptr free libcurl's objects on every way out, exceptions included.
struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Target {
    std::string host; // as curl connects to it ("[::1]" for IPv6)
};

// Parses the address with curl's own parser, so the host checked is the host connected to.
Target parseTarget(const std::string& url)
{
    const auto refuse = [] {
        return NetError(NetError::Kind::address,
            CoreLanguage::pick("地址不是有效的 http 或 https 地址",
                "The address is not a valid http or https address"));
    };
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    // Flags of 0 make curl demand a scheme, so "example.org/x" is refused rather than guessed at.
    // A NUL has to be looked for in the string itself, because c_str() would hide what follows it.
    if (!handle || hasLineBreakOrNul(url)
        || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw refuse();
    char* scheme = nullptr;
    char* host = nullptr;
    Target target;
    std::string schemeText;
    // curl allocates the part it returns, so the text is copied and then freed with curl_free().
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
        schemeText = lowered(scheme);
        curl_free(scheme);
    }
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        target.host = host;
        curl_free(host);
    }
    if ((schemeText != "http" && schemeText != "https") || target.host.empty())
        throw refuse();
    return target;
}

// What one transfer collects while libcurl runs it.
struct Transfer {
    // The function pointers are not owned: they lead to what the caller of perform() holds until
    // it returns.
    const std::function<bool(std::string_view)>* onData = nullptr; // null: collect the body
    const std::function<void(const HttpResponse&)>* onHead = nullptr;
    const std::function<size_t(char*, size_t)>* bodySource = nullptr;
    bool sourceEnded = false; // The source gave out before the declared length.
    HttpResponse response;
    bool streaming = false; // decided at the first body byte
    bool decided = false;
    bool stoppedByCaller = false;
    bool activity = false; // bytes moved since the last look
    CURL* easy = nullptr;
};

// Called for one header line at a time. It must return the full length, as a different number
// makes libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->activity = true;
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim answer (100 Continue) or the final one starts here.
        transfer->response.headers.clear();
        return length;
    }
    const auto colon = line.find(':');
    // The blank line that ends the head has no colon and is passed over.
    if (colon == std::string_view::npos || colon == 0)
        return length;
    // Repeated names stay separate entries in the order received.
    transfer->response.headers.emplace_back(
        lowered(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->activity = true;
    // The status decides once, on the first piece of the body: with onData set, a 2xx answer is
    // streamed, while another is collected so that the caller can read the error text.
    if (!transfer->decided) {
        transfer->decided = true;
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->streaming = transfer->onData && status >= 200 && status < 300;
        if (transfer->streaming && transfer->onHead) {
            // perform() fills in the status only at the end, so onHead has to get it from here.
            transfer->response.status = status;
            (*transfer->onHead)(transfer->response);
        }
    }
    if (transfer->streaming) {
        if (!(*transfer->onData)(std::string_view(data, length))) {
            transfer->stoppedByCaller = true;
            // Makes libcurl end with CURLE_WRITE_ERROR, which perform() takes as a normal end
            // because of stoppedByCaller.
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }
    if (transfer->onData) {
        // With 1000000 bytes kept and 100000 coming in, there is room for 48576 and the rest is
        // dropped. The full length is still returned, so that the transfer runs to its end instead
        // of failing.
        const size_t room
            = kErrorBodyLimit - std::min(kErrorBodyLimit, transfer->response.body.size());
        transfer->response.body.append(data, std::min(room, length));
        return length;
    }
    // For send() the body is kept in full, whatever the status.
    transfer->response.body.append(data, length);
    return length;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    transfer->activity = true;
    const size_t n = (*transfer->bodySource)(buffer, size * count);
    // libcurl stops asking once the declared length is sent, so 0 means that the source ended too
    // early. Returning 0 would merely signal the end of the data; the abort makes the transfer
    // fail, and the flag lets perform() say why.
    if (n == 0) {
        transfer->sourceEnded = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

// User and password are not part of the address: perform() sets them as options of their own,
// where they need no escaping.
std::string proxyAddress(const Proxy& proxy)
{
    std::string host = proxy.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    // socks5h: the proxy resolves the name, as a browser would through it.
    const char* scheme = proxy.kind == Proxy::Kind::socks5 ? "socks5h://" : "http://";
    return scheme + host + ":" + std::to_string(proxy.port);
}

// Groups curl's many results into a few kinds. The detail is the message curl wrote for this
// transfer or, if it wrote none, its general text for the code.
NetError failure(CURLcode code, const std::string& host, const char* detail, bool viaProxy)
{
    const std::string said = detail && *detail ? detail : curl_easy_strerror(code);
    const CoreText suffix = CoreLanguage::pick(":", ": ") + said;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return NetError(NetError::Kind::address,
            CoreLanguage::pick("地址不是有效的 http 或 https 地址",
                "The address is not a valid http or https address"),
            said);
    case CURLE_OPERATION_TIMEDOUT:
        return NetError(NetError::Kind::timeout,
            host + CoreLanguage::pick(" 未及时应答", " did not answer in time"), said);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return NetError(NetError::Kind::tls,
            CoreLanguage::pick(
                "无法建立或验证与 ", "Could not make or verify the secure connection to ")
                + host + CoreLanguage::pick(" 的安全连接", "") + suffix,
            said);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
        // libcurl's words (port, milliseconds) say nothing more to a user: they go to the log.
        return NetError(NetError::Kind::connect,
            viaProxy
                ? CoreLanguage::pick("无法通过代理连接 ", "Could not connect through the proxy to ")
                    + host
                : CoreLanguage::pick("无法连接 ", "Could not connect to ") + host,
            said);
    default:
        // A proxy that refuses the CONNECT tunnel can show up as a receive error, so with a proxy
        // this counts as a failed connection.
        if (viaProxy && code == CURLE_RECV_ERROR)
            return NetError(NetError::Kind::connect,
                CoreLanguage::pick("无法通过代理连接 ", "Could not connect through the proxy to ")
                    + host + suffix,
                said);
        return NetError(NetError::Kind::protocol,
            CoreLanguage::pick("无法读取 ", "Could not read the answer of ") + host
                + CoreLanguage::pick(" 的应答", "") + suffix,
            said);
    }
}

// With onData null the body is collected; with it set, a 2xx body is streamed. The checks of the
// request come before the transfer starts, so an invalid one throws without a connection being
// opened.
HttpResponse perform(const HttpRequest& request,
    const std::function<bool(std::string_view)>* onData, const CancelFlag* cancel,
    const std::function<void(const HttpResponse&)>* onHead = nullptr)
{
    // A mistake in the program, not a network failure, hence no NetError.
    if (!g_initialised.load())
        throw std::logic_error("net::initialise() has not run");
    const Target target = parseTarget(request.url);
    const auto unsendable = [](const char* chinese, const char* english) {
        return NetError(NetError::Kind::address, CoreLanguage::pick(chinese, english));
    };
    // Method and headers go into the request as they are, so a blank or line break in the wrong
    // place would change its structure.
    if (!isToken(request.method))
        throw unsendable("请求方法无效", "The request method is not valid");
    for (const auto& [name, value] : request.headers)
        if (!isToken(name) || hasLineBreakOrNul(value))
            throw unsendable("请求头无效", "A request header is not valid");
    // proxyAddress() pastes the host into an address, so characters that would end or divide it
    // are refused: "a@b" would be read as a login and a host.
    if (request.proxy
        && (request.proxy->host.empty() || request.proxy->port <= 0 || request.proxy->port > 65535
            || request.proxy->host.find_first_of(std::string_view("/@?#\\ \t\r\n\0", 10))
                != std::string::npos
            || hasLineBreakOrNul(request.proxy->user)
            || hasLineBreakOrNul(request.proxy->password)))
        throw unsendable("代理设置无效", "The proxy settings are not valid");

    // Fresh handles for each call: no connection or option carries over from another request.
    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw std::bad_alloc();
    CURL* e = easy.get();
    // curl writes its message here while the transfer runs. It starts empty, which failure() takes
    // as no message.
    char errorText[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.onData = onData;
    transfer.onHead = onHead;
    transfer.easy = e;

    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as an ordinary 3xx answer, so the request's headers are
    // not sent on to another host.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The lowest version accepted; newer ones can still be negotiated.
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host; the option above checks only who issued it.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* caFile = std::getenv("TARNWICK_SERVICE_CA_FILE"); caFile && *caFile) {
        // Replaces the system store: neither the bundle nor the certificate folder is read.
        curl_easy_setopt(e, CURLOPT_CAINFO, caFile);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    // Covers the time until connection and handshakes are done; after that the idle limit in the
    // loop takes over.
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Tarnwick");

    if (request.proxy) {
        const Proxy& proxy = *request.proxy;
        // May go out of scope before the transfer starts, as curl copies string options.
        const std::string address = proxyAddress(proxy);
        curl_easy_setopt(e, CURLOPT_PROXY, address.c_str());
        // Without a user name the password is not used.
        if (!proxy.user.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
        if (proxy.kind == Proxy::Kind::http) {
            // Always a CONNECT tunnel, plain http too, so the proxy sees no request.
            curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        }
    } else {
        // No proxy from the environment either.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }

    const bool hasBody = !request.body.empty() || request.bodySource;
    if (onData)
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kStreamBuffer);
    // A source takes precedence over `body` if both are given.
    if (request.bodySource) {
        if (request.bodyLength < 0)
            throw unsendable("请求内容的长度无效", "The request body's length is not valid");
        transfer.bodySource = &request.bodySource;
        // An upload is a PUT by default, so only other methods need their name set below.
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
        // Announced to the server as the body's length, so the source must deliver that many
        // bytes.
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.bodyLength));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &transfer);
        if (request.method != "PUT")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET" && !hasBody) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells curl to expect no body; with the method name alone it would wait for the one that
        // Content-Length announces.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // The size comes from the string, not from a terminating NUL, so binary bodies go out
        // whole. A DELETE without a body also comes here and sends an empty one.
        curl_easy_setopt(
            e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Not copied by curl: request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_slist* headerList = nullptr;
    bool hasExpect = false;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        const std::string lowerName = lowered(name);
        hasExpect = hasExpect || lowerName == "expect";
        hasContentType = hasContentType || lowerName == "content-type";
        // "Name;" is curl's way to send a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // When appending fails, the list built so far still belongs to this function and is freed
        // by hand, as no unique_ptr holds it yet.
        curl_slist* next = curl_slist_append(headerList, line.c_str());
        if (!next) {
            curl_slist_free_all(headerList);
            throw std::bad_alloc();
        }
        headerList = next;
    }
    // curl would otherwise wait for "100 Continue" on larger bodies; callers that want it say so.
    if (!hasExpect)
        headerList = curl_slist_append(headerList, "Expect:");
    // curl's default for a body is a form type; a caller that sends none means none.
    if (!hasContentType && hasBody)
        headerList = curl_slist_append(headerList, "Content-Type:");
    // curl keeps the pointer and does not copy the list, so the list has to live until the
    // transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> headers(headerList);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        throw std::bad_alloc();
    // Declared after the handles and the header list, so it runs before they are freed on every
    // way out: the easy handle has to leave the multi handle before either is cleaned up.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach {multi.get(), e};

    const auto idleLimit = request.idleTimeout;
    auto lastActivity = Clock::now();
    // False while name lookup, connection and handshakes run; connectTimeout bounds that phase.
    bool underWay = false;
    CURLcode result = CURLE_OK;
    // Each round moves the data that is ready, looks for the end, then for cancelling and silence,
    // and sleeps until a socket is ready or at most 50 ms have passed.
    for (;;) {
        int running = 0;
        // Does not wait for the network, but the callbacks run in here, so a slow onData or body
        // source delays the checks below.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            throw NetError(NetError::Kind::protocol,
                CoreLanguage::pick("网络请求失败", "The network request failed"));
        int queued = 0;
        bool done = false;
        // A failed transfer is reported through this queue; the return value of
        // curl_multi_perform() concerns the multi handle alone.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                result = message->data.result;
                done = true;
            }
        }
        // Comes before the cancel check, so a transfer that has just finished keeps its result.
        if (done || running == 0)
            break;
        // The backend's end cancels every request under way.
        if ((cancel && cancel->cancelled()) || BackendThreads::instance().stopping())
            throw NetError(NetError::Kind::cancelled, CoreLanguage::pick("已取消", "Cancelled"));
        const auto now = Clock::now();
        if (!underWay) {
            // The idle clock starts once connection, proxy and TLS are done.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            if (pretransfer > 0) {
                underWay = true;
                lastActivity = now;
            }
        } else if (transfer.activity) {
            // The callbacks set the flag and it is cleared here, so bytes moved since the last
            // round restart the idle clock. The limit is on silence, not on total time: a long
            // transfer may go on as long as data moves.
            transfer.activity = false;
            lastActivity = now;
        } else if (now - lastActivity >= idleLimit) {
            throw NetError(NetError::Kind::timeout,
                target.host + CoreLanguage::pick(" 未及时应答", " did not answer in time"));
        }
        // With a limit of 30000 ms and 29980 ms of silence, 20 ms are left and the wait is 20, not
        // 50. A remainder under 1 ms rounds down to 0 and is raised to 1, so the loop does not
        // spin.
        const auto idleLeft = underWay ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                  idleLimit - (now - lastActivity))
                                       : std::chrono::milliseconds(kPollMs);
        const int wait = static_cast<int>(
            std::clamp<long long>(idleLeft.count(), 1, static_cast<long long>(kPollMs)));
        curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr);
    }

    // If onData ended the transfer by returning false, that counts as success, and the response
    // holds the status and headers.
    if (result != CURLE_OK && !(transfer.stoppedByCaller && result == CURLE_WRITE_ERROR)) {
        // A failure that coincides with a cancel is reported as cancelled.
        if (cancel && cancel->cancelled())
            throw NetError(NetError::Kind::cancelled, CoreLanguage::pick("已取消", "Cancelled"));
        // Checked before failure(), which would report the abort as an unreadable answer.
        if (transfer.sourceEnded)
            throw NetError(NetError::Kind::address,
                CoreLanguage::pick(
                    "要发送的内容比声明的短", "The body to send is shorter than declared"));
        throw failure(result, target.host, errorText, request.proxy.has_value());
    }
    // Needed for answers without a body and wherever onBody() stored no status.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // Without the move, returning a member would copy the headers and the body.
    return std::move(transfer.response);
}

} // namespace

// Stored names are already in lower case, so only the wanted one is converted. The first match
// wins, and an absent header gives the same empty text as an empty one.
std::string HttpResponse::header(std::string_view name) const
{
    const std::string wanted = lowered(name);
    for (const auto& [key, value] : headers)
        if (key == wanted)
            return value;
    return {};
}

void initialise()
{
    static std::once_flag once;
    // If this throws, call_once stays open and the next call tries again. The atomic flag is set
    // last, so perform() sees it only after libcurl is ready.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be set up");
        g_initialised.store(true);
    });
}

// An answer such as 404 is returned, not thrown; the caller has to look at the status.
HttpResponse send(const HttpRequest& request, const CancelFlag* cancel)
{
    return perform(request, nullptr, cancel);
}

// The body of a 2xx answer goes to onData and is not in the returned response, while an error
// answer's body is.
HttpResponse stream(const HttpRequest& request, const std::function<bool(std::string_view)>& onData,
    const CancelFlag* cancel)
{
    HttpResponse response = perform(request, &onData, cancel);
    return response;
}

// Here onHead is called once, with status and headers, before the first piece of a 2xx body
// reaches onData. It is not called for an error status.
HttpResponse stream(const HttpRequest& request,
    const std::function<void(const HttpResponse&)>& onHead,
    const std::function<bool(std::string_view)>& onData, const CancelFlag* cancel)
{
    HttpResponse response = perform(request, &onData, cancel, &onHead);
    return response;
}

} // namespace tarnwick::core::net
