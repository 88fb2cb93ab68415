// The backend's outbound HTTP(S) client, on libcurl: the online services and, later, the AI
// endpoint go through it.
//
// TLS 1.2 or later; the peer's certificate and host name are always verified, against the
// system store or, when TARNWICK_SERVICE_CA_FILE is set, against that PEM file instead. Nothing
// turns verification off. Redirects are never followed: a 3xx comes back as it is. Only http and
// https addresses are taken; which of those a caller may use is the caller's rule (the service's
// is ServiceAddress::check). A request without a proxy connects directly, whatever the
// environment's proxy variables say.
//
// Every call blocks: call it from a worker thread only, never from an SSH connection's thread.
// initialise() must have run first (the backend does it once at start).
#pragma once

#include "bridge/core_error.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core::net {

struct Proxy {
    enum class Kind { socks5, http };
    Kind kind = Kind::socks5;
    std::string host;
    int port = 0;
    std::string user; // empty: no authentication
    std::string password;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A body read while it is sent, in place of `body`: `bodyLength` bytes, asked for piece by
    // piece (fill up to `size` bytes of `buffer`, answer how many; 0 ends the body early and
    // fails the call). Called on the calling thread.
    std::function<size_t(char* buffer, size_t size)> bodySource;
    int64_t bodyLength = 0;
    std::optional<Proxy> proxy;
    // Until the connection (through the proxy, TLS included) stands.
    std::chrono::milliseconds connectTimeout {15000};
    // The longest silence once the request is under way.
    std::chrono::milliseconds idleTimeout {120000};
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;
    // The first header of that name (any case), or "".
    [[nodiscard]] std::string header(std::string_view name) const;
};

// Set from any thread; a running call notices within about 50 ms and throws NetError
// (cancelled).
// A watch, when set (before the call starts), is asked as well, on the calling thread.
class CancelFlag {
public:
    CancelFlag() = default;
    explicit CancelFlag(std::function<bool()> watch)
        : m_watch(std::move(watch))
    {
    }
    void cancel() { m_cancelled.store(true); }
    [[nodiscard]] bool cancelled() const { return m_cancelled.load() || (m_watch && m_watch()); }

private:
    std::atomic<bool> m_cancelled {false};
    std::function<bool()> m_watch;
};

// A transport failure. The message is worded for the user in the backend's language and names
// the host, never the path, query, headers or body.
struct NetError : std::runtime_error, FailureWordsHolder {
    enum class Kind {
        address, // not an http(s) address, or a request that cannot be sent as given
        connect, // name lookup, connection or proxy refused
        tls, // the secure connection could not be made or verified
        timeout, // connect or idle timeout
        cancelled,
        protocol, // the answer could not be read
    };
    NetError(Kind kind, const std::string& message, std::string detail = {})
        : std::runtime_error(message)
        , kind(kind)
        , detail(std::move(detail))
    {
    }
    // With the message in both languages, kept for the app (see CoreError).
    NetError(Kind kind, const CoreText& message, std::string detail = {})
        : std::runtime_error(message.str())
        , FailureWordsHolder(message)
        , kind(kind)
        , detail(std::move(detail))
    {
    }
    Kind kind;
    std::string detail; // libcurl's own words, English, for logs
};

// Sets libcurl up for the whole process. Call once, before any worker uses the client; later
// calls do nothing.
void initialise();

// Blocking; call from a worker thread only. Never follows redirects; a 3xx is returned as is.
// Throws NetError.
HttpResponse send(const HttpRequest& request, const CancelFlag* cancel = nullptr);

// Streams the body to onData as it arrives (return false to stop; the call then returns
// normally); the returned response has status and headers and an empty body. An answer whose
// status is not 2xx is not streamed: its body (up to 1 MiB) comes back in the response instead,
// for the caller's error message. Throws NetError.
HttpResponse stream(const HttpRequest& request, const std::function<bool(std::string_view)>& onData,
    const CancelFlag* cancel = nullptr);
// As above, with `onHead` told the status and headers of a 2xx answer before its first body
// byte (not called for an answer without a body).
HttpResponse stream(const HttpRequest& request,
    const std::function<void(const HttpResponse&)>& onHead,
    const std::function<bool(std::string_view)>& onData, const CancelFlag* cancel = nullptr);

} // namespace tarnwick::core::net
