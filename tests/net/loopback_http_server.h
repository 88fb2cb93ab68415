// A cpp-httplib server on 127.0.0.1 (port 0) for the client's tests: plain, or TLS with the
// certificate and key given. Handlers are set before start().
#pragma once

#include "support/http_listen.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace tarnwick::test {

class LoopbackHttpServer {
public:
    LoopbackHttpServer()
        : m_server(std::make_unique<httplib::Server>())
    {
    }
    // TLS with this certificate (chain's leaf) and key; the server takes copies.
    LoopbackHttpServer(X509* certificate, EVP_PKEY* key)
        : m_server(std::make_unique<httplib::SSLServer>(certificate, key))
        , m_tls(true)
    {
    }
    ~LoopbackHttpServer() { stop(); }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] httplib::Server& server() { return *m_server; }

    void start()
    {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("the loopback server could not bind");
        // Bound and listening: connections wait in the backlog until the loop takes them.
        m_thread = listenInBackground(*m_server);
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        // stop() only reaches a loop that has started; wait for it rather than race it.
        while (!m_server->is_running())
            std::this_thread::yield();
        m_server->stop();
        m_thread.join();
    }

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string url(const std::string& path = "/") const
    {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port)
            + path;
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace tarnwick::test
