#include "support/rdp_shadow_server.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <X11/Xlib.h>

namespace tarnwick::test {

namespace {

// The display number Xvfb writes (with -displayfd 1) on a line of its own.
std::string displayNumber(const std::string& log)
{
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            return line;
    }
    return {};
}

} // namespace

void RdpShadowServer::start()
{
    // Servers started side by side by parallel tests now and then trip over one another's
    // display; a second try gets another one.
    for (int attempt = 1;; ++attempt) {
        try {
            startOnce();
            return;
        } catch (const std::exception&) {
            stop();
            if (attempt == 3)
                throw;
        }
    }
}

void RdpShadowServer::startOnce()
{
    m_dir = makeTempDir("tarnwick-rdp");
    const std::string xvfbLog = m_dir + "/xvfb.log";
    const std::string geometry = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    // Xvfb picks a free display itself and writes its number to fd 1, the log.
    m_xvfb.start({"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp",
                     "+extension", "XTEST"},
        xvfbLog);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string number;
    while ((number = displayNumber(readFile(xvfbLog))).empty()) {
        if (!m_xvfb.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("Xvfb did not start: " + readFile(xvfbLog));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_display = ":" + number;
    // The display takes clients before anything is shown on it.
    Display* probe = nullptr;
    while (!(probe = XOpenDisplay(m_display.c_str()))) {
        if (!m_xvfb.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(
                "Xvfb's display " + m_display + " does not open: " + readFile(xvfbLog));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(probe);

    m_port = freePort();
    const std::string shadowLog = m_dir + "/shadow.log";
    // Its certificate and key are made in the private folder, not in the user's home.
    m_shadow.start({"env", "DISPLAY=" + m_display, "XDG_CONFIG_HOME=" + m_dir + "/config",
                       "WLOG_LEVEL=ERROR", "freerdp-shadow-cli", "/port:" + std::to_string(m_port),
                       "/bind-address:127.0.0.1", "/sec:tls", "-auth"},
        shadowLog);
    if (!waitForPort(m_port, 20000, &m_shadow))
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
