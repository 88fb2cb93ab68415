// Real proxies on 127.0.0.1 for tests: a SOCKS5 proxy made by OpenSSH's `ssh -N -D` through a
// test sshd (or by microsocks when it must ask for a user name and password), and an HTTP
// CONNECT proxy run by tinyproxy with its own config.
#pragma once

#include "support/child_process.h"

#include <cstdint>
#include <string>

namespace tarnwick::test {

class SshdServer;

class SocksProxy {
public:
    ~SocksProxy() { stop(); }
    // Signs in to `through` with its user key as the current user. Throws std::runtime_error.
    void start(SshdServer& through);
    // A proxy that requires this user name and password (microsocks).
    static bool passwordProxyAvailable(std::string* why = nullptr);
    void start(const std::string& user, const std::string& password);
    void stop();
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    ChildProcess m_process;
    uint16_t m_port = 0;
};

class HttpProxy {
public:
    ~HttpProxy();
    static bool available(std::string* why = nullptr);
    // With a user name, the proxy requires Basic authentication. Throws std::runtime_error.
    void start(const std::string& user = {}, const std::string& password = {});
    void stop();
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    ChildProcess m_process;
    std::string m_dir;
    uint16_t m_port = 0;
};

}  // namespace tarnwick::test
