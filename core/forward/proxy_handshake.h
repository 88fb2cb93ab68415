// The proxy side of a dynamic forward: reads what a client asks for, as SOCKS5 (CONNECT,
// without authentication) or HTTP (CONNECT, or a plain request with an absolute http:// URL),
// and answers it once the way to the target is open or has failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::core {

struct ProxyRequest {
    enum class Protocol { Socks5, HttpConnect, HttpPlain };
    Protocol protocol = Protocol::Socks5;
    std::string host;
    uint16_t port = 0;
    // Bytes to send to the target before relaying: a plain HTTP request rewritten for the
    // origin server, and anything the client sent after its request.
    std::string initial;
};

class ProxyHandshake {
public:
    // Reads a request from the client socket (blocking; the caller sets a receive time-out).
    // Throws CoreError for a request that cannot be served, after answering the client where
    // its protocol has an answer.
    static ProxyRequest read(int fd);
    // Tells the client whether the target could be reached (`failure` holds the reason).
    static void answer(int fd, const ProxyRequest& request,
                       const std::optional<std::string>& failure);
};

}  // namespace tarnwick::core
