// A real remote-desktop server for tests: an Xvfb display shadowed by FreeRDP's shadow server
// on a free 127.0.0.1 port (TLS security, no login check). Started and stopped by the fixture.
#pragma once

#include "support/child_process.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {

// A port nobody listens on right now.
inline uint16_t freeLocalPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

inline bool acceptsConnections(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class RdpShadowServer {
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    ~RdpShadowServer() { stop(); }

    // Empty on success, else what went wrong (with the servers' logs).
    std::string start()
    {
        char pattern[] = "/tmp/tarnwick-rdp-XXXXXX";
        if (!mkdtemp(pattern))
            return "no temporary folder";
        m_dir = pattern;

        int fds[2];
        if (pipe(fds) != 0)
            return "no pipe";
        const std::string geometry = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        m_xvfb.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry,
                      "-nolisten", "tcp", "+extension", "XTEST"},
                     {}, m_dir + "/xvfb.log", fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return "Xvfb did not start: " + log("xvfb.log");
        m_display = ":" + number.substr(0, number.find('\n'));

        m_port = freeLocalPort();
        m_shadow.start({"freerdp-shadow-cli", "/port:" + std::to_string(m_port),
                        "/bind-address:127.0.0.1", "/sec:tls", "-auth"},
                       {"DISPLAY=" + m_display, "HOME=" + m_dir, "XDG_CONFIG_HOME=" + m_dir + "/config"},
                       m_dir + "/shadow.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!acceptsConnections(m_port)) {
            if (!m_shadow.running() || std::chrono::steady_clock::now() > deadline)
                return "the shadow server did not start: " + log("shadow.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    void stop()
    {
        m_shadow.stop();
        m_xvfb.stop();
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            m_dir.clear();
        }
    }

    [[nodiscard]] uint16_t port() const { return m_port; }
    // The X display the server shows, as DISPLAY takes it.
    [[nodiscard]] const std::string& display() const { return m_display; }

    std::string log(const std::string& name) const
    {
        std::ifstream in(m_dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_dir;
    std::string m_display;
    uint16_t m_port = 0;
    ChildProcess m_xvfb;
    ChildProcess m_shadow;
};

}  // namespace tarnwick::test
