// How a forward reaches its target: opens a byte stream to host:port (through the SSH server,
// or directly) and joins a client's socket to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::core {

// A stream to the target, open but not yet carrying a client. Dropped unjoined, it closes.
class OpenedStream {
public:
    virtual ~OpenedStream() = default;
    // Carries bytes both ways between the client socket and the stream, `initial` first towards
    // the target, until either side ends; then closes both and calls onDone (on any thread).
    // Takes ownership of clientFd.
    virtual void join(int clientFd, std::string initial, std::function<void()> onDone) = 0;
};

class StreamOpener {
public:
    virtual ~StreamOpener() = default;
    // Blocks until the stream is open; throws CoreError with a readable reason.
    virtual std::unique_ptr<OpenedStream> open(const std::string& host, uint16_t port) = 0;
};

}  // namespace tarnwick::core
