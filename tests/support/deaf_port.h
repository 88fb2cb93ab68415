// A port on 127.0.0.1 that hears a connect and never answers it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {

// A port on 127.0.0.1 whose listener never accepts: the kernel completes the handshake of one
// connection into the backlog, which then hears nothing back (a TLS handshake never ends). With
// `full`, that one place is taken first, so a further connect's SYN goes unanswered.
class DeafPort {
public:
    explicit DeafPort(bool full)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        if (full) {
            m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(m_filler, reinterpret_cast<sockaddr*>(&address), length) != 0)
                m_port = 0;
        }
    }
    ~DeafPort()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        ::close(m_listener);
    }
    DeafPort(const DeafPort&) = delete;
    DeafPort& operator=(const DeafPort&) = delete;

    [[nodiscard]] int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_port = 0;
};

} // namespace tarnwick::test
