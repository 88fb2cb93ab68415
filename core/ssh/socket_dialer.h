// Opens the TCP connection an SSH session runs over: directly, or through a SOCKS5 or HTTP
// CONNECT proxy (with user name and password). Failures are typed connect failures.
#pragma once

#include "store/server_directory.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::core {

class SocketDialer {
public:
    // A connected, blocking socket to host:port; the caller owns it. Throws
    // TypedFailure<ConnectFailure> (timeout, unreachable, proxyFailed).
    static int dial(const std::string& host, uint16_t port,
                    const std::optional<ConnectProxy>& proxy, std::chrono::milliseconds timeout);

    // The proxy as the connection's route label shows it.
    static std::string describe(const protocol::ProxyEndpoint& proxy);

private:
    static int connectTcp(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                          bool toProxy);
    static void socks5(int fd, const std::string& host, uint16_t port, const ConnectProxy& proxy);
    static void httpConnect(int fd, const std::string& host, uint16_t port,
                            const ConnectProxy& proxy);
};

}  // namespace tarnwick::core
