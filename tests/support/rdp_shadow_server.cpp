#include "support/rdp_shadow_server.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <X11/Xlib.h>

namespace tarnwick::test {

namespace {

// The display number Xvfb writes (with -displayfd 1) on a line of its own, once the line is
// complete.
std::string displayNumber(const std::string& log)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (lines.eof())
            break; // No newline yet: the line may still grow.
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            return line;
    }
    return {};
}

} // namespace

void RdpShadowServer::start()
{
    try {
        startOnce();
    } catch (const std::exception&) {
        stop();
        throw;
    }
}

void RdpShadowServer::startOnce()
{
    m_dir = makeTempDir("tarnwick-rdp");
    const std::string xvfbLog = m_dir + "/xvfb.log";
    const std::string geometry = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    // Xvfb picks a free display itself and writes its number to fd 1, the log, once it takes
    // clients. -noreset: by default the server resets when its last client leaves (the probe
    // below), and a client connecting meanwhile is dropped: the shadow server then fails with
    // "failed to open display", the more often the busier the machine.
    m_xvfb.start({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", geometry, "-nolisten",
                     "tcp", "+extension", "XTEST"},
        xvfbLog);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string number;
    // Nothing tells when the line is written: read the log again every few milliseconds.
    while ((number = displayNumber(readFile(xvfbLog))).empty()) {
        if (!m_xvfb.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("Xvfb did not start: " + readFile(xvfbLog));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_display = ":" + number;
    // The number is written once the display takes clients.
    Display* probe = nullptr;
    while (!(probe = XOpenDisplay(m_display.c_str()))) {
        if (!m_xvfb.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(
                "Xvfb's display " + m_display + " does not open: " + readFile(xvfbLog));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(probe);

    const std::string shadowLog = m_dir + "/shadow.log";
    // Its certificate and key are made in the private folder, not in the user's home. DISPLAY
    // is set here, never taken from the environment the tests run in.
    const auto argvFor = [&](uint16_t port) {
        return std::vector<std::string> {"env", "DISPLAY=" + m_display,
            "XDG_CONFIG_HOME=" + m_dir + "/config", "WLOG_LEVEL=ERROR", "freerdp-shadow-cli",
            "/port:" + std::to_string(port), "/bind-address:127.0.0.1", "/sec:tls", "-auth"};
    };
    m_port = startListening(m_shadow, argvFor, shadowLog, 20000);
    if (m_port == 0)
        throw std::runtime_error("The shadow server did not start: " + readFile(shadowLog));
}

void RdpShadowServer::stop()
{
    m_shadow.stop();
    m_xvfb.stop();
    if (!m_dir.empty()) {
        removeTree(m_dir);
        m_dir.clear();
    }
}

} // namespace tarnwick::test
