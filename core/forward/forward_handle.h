// One running port forward: the backend object behind the app's ForwardHandle.
//
// A local or dynamic forward listens on this computer and serves each accepted connection on
// a thread of its own: a dynamic one first reads the client's proxy request, then both open a
// stream through their StreamOpener and join the client to it. A remote forward has no
// listener; its connections are counted through the connection* calls.
//
// `active`, `isStopped` and `lastError` answer from atomic or locked state at once. Stopping
// ends the listening; connections already going through carry on until they end (or their
// SSH connection does).
#pragma once

#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "forward/stream_opener.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::core {

class ForwardHandle {
public:
    struct Target {
        std::string host;
        uint16_t port = 0;
    };

    // Listens on port (loopback, or every address with bindAll) and carries each connection
    // through `opener` to `target`, or, without a target, where the client's proxy request
    // says. Throws CoreError when the port cannot be listened on.
    static std::shared_ptr<ForwardHandle> listen(bool bindAll, uint16_t port,
        std::optional<Target> target, std::shared_ptr<StreamOpener> opener);
    // A forward whose connections arrive from elsewhere; `onStop` undoes its set-up once.
    static std::shared_ptr<ForwardHandle> external(std::function<void()> onStop);
    ~ForwardHandle();

    ForwardHandle(const ForwardHandle&) = delete;
    ForwardHandle& operator=(const ForwardHandle&) = delete;

    [[nodiscard]] uint32_t active() const;
    [[nodiscard]] bool isStopped() const;
    [[nodiscard]] std::optional<std::string> lastError() const;
    void stop();

    // The port listened on (0 for a forward without a listener).
    [[nodiscard]] uint16_t port() const { return m_port; }
    // Treats the forward as ended by itself once `ended` returns true (its connection closed).
    void setEndedCheck(std::function<bool()> ended);

    // Bookkeeping for connections that arrive from elsewhere. Any thread.
    void connectionStarted();
    void connectionEnded();
    void connectionFailed(const CoreText& reason); // Ends it, and keeps the reason.

    struct State; // Shared with the threads that serve connections.

private:
    ForwardHandle() = default;

    std::shared_ptr<State> m_state;
    BackendThreads::Thread m_acceptor;
    uint16_t m_port = 0;
    std::function<bool()> m_ended; // Set before the handle is shared; read-only afterwards.
};

} // namespace tarnwick::core
