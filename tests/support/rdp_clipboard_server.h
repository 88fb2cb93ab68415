// A small remote-desktop server built on FreeRDP's server library, for what the shadow server
// does not offer: the clipboard channel. It listens on a free 127.0.0.1 port with a certificate
// of its own (TLS security, no sign-in check), offers one clipboard text to every client and
// keeps the texts clients offer it. Runs in the test process; stopped by its owner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

class RdpClipboardServer {
public:
    explicit RdpClipboardServer(std::string offeredText);
    ~RdpClipboardServer();
    RdpClipboardServer(const RdpClipboardServer&) = delete;
    RdpClipboardServer& operator=(const RdpClipboardServer&) = delete;

    // Throws std::runtime_error when it cannot listen.
    void start();
    void stop();

    [[nodiscard]] uint16_t port() const { return m_port; }
    // Waits (up to `ms`) until a client has sent clipboard text; empty at the deadline.
    std::string waitForClientText(int ms = 20000);

    struct Peer; // One connected client (FreeRDP glue, in the .cpp).
    void clientText(std::string text);
    [[nodiscard]] const std::string& offeredText() const { return m_offered; }
    [[nodiscard]] bool stopping() const { return m_stopping; }
    void servePeer(void* peer); // Takes a freerdp_peer; runs on a thread of its own.

private:
    std::string m_offered;
    std::string m_dir;
    uint16_t m_port = 0;
    void* m_listener = nullptr; // freerdp_listener; owned.
    std::thread m_listenThread;
    std::vector<std::thread> m_peerThreads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_clientTexts;
    volatile bool m_stopping = false;
};

} // namespace tarnwick::test
