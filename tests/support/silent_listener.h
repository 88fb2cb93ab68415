// A TCP listener on a free loopback port that takes connections and never says a word: a
// server whose handshake hangs until the client's own time limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tarnwick::test {

struct SilentListener {
    int fd = -1;
    uint16_t port = 0; // 0 when no port could be had.

    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { ::close(fd); }

    // Waits for the next connection and keeps it open; the caller closes it.
    [[nodiscard]] int take() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    // The next connection when one is waiting, else -1 at once; the caller closes it.
    [[nodiscard]] int tryTake() const
    {
        pollfd waiting {fd, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1)
            return -1;
        return take();
    }
};

} // namespace tarnwick::test
