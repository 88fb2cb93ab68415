// Streams straight over TCP from this computer: the target end of a remote forward, and a
// direct way in for the forward machinery's own tests.
#pragma once

#include "forward/stream_opener.h"

namespace tarnwick::core {

class TcpStreamOpener final : public StreamOpener {
public:
    std::unique_ptr<OpenedStream> open(const std::string& host, uint16_t port) override;

    // Connects to host:port (any address family); returns the socket. Throws CoreError.
    static int connectTo(const std::string& host, uint16_t port);
    // Copies bytes both ways between two sockets on a thread of its own until either side
    // ends, then closes both and calls onDone.
    static void relay(int a, int b, std::string initialToB, std::function<void()> onDone);
};

}  // namespace tarnwick::core
