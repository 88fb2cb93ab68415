// A real remote-desktop server for tests: an Xvfb display shadowed by FreeRDP's shadow server
// on a free 127.0.0.1 port (TLS security, no sign-in check). Started and stopped by the test.
#pragma once

#include "support/child_process.h"

#include <cstdint>
#include <string>

namespace tarnwick::test {

class RdpShadowServer {
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    RdpShadowServer() = default;
    ~RdpShadowServer() { stop(); }
    RdpShadowServer(const RdpShadowServer&) = delete;
    RdpShadowServer& operator=(const RdpShadowServer&) = delete;

    // Starts Xvfb, then the shadow server; throws std::runtime_error with their logs when
    // either does not come up (both are stopped then).
    void start();
    void stop();

    [[nodiscard]] uint16_t port() const { return m_port; }
    // The X display that is shown, as DISPLAY takes it.
    [[nodiscard]] const std::string& display() const { return m_display; }

private:
    void startOnce();

    std::string m_dir;
    std::string m_display;
    uint16_t m_port = 0;
    ChildProcess m_xvfb;
    ChildProcess m_shadow;
};

} // namespace tarnwick::test
