// An interactive shell channel: the backend object behind the app's ShellHandle. Output and
// the end travel to the app as a stream of ShellEvents; output that arrives before the app
// asks for the stream is kept and sent first.
//
// Input (write, resize, close) is queued on the caller's thread, so it reaches the channel in
// the order it was sent. Output is flow-controlled: the channel stops reading while about
// 1 MiB is posted but not yet handled by the app (or kept before the stream is asked for).
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::core {

class SshChannel;
class SshConnection;

class ShellHandle : public std::enable_shared_from_this<ShellHandle> {
public:
    // Opens a session channel with a terminal of columns × rows and starts the login shell,
    // or the command instead. Throws CoreError. Not on the connection's I/O thread.
    static std::shared_ptr<ShellHandle> open(std::shared_ptr<SshConnection> connection,
        uint32_t columns, uint32_t rows, const std::optional<std::string>& command);
    ~ShellHandle();

    // Any thread but the I/O thread; they queue the work and return. Calls from one thread
    // take effect in the order they were made.
    void write(std::string bytes);
    void resize(uint32_t columns, uint32_t rows);
    void close();
    // Starts the event stream (once).
    void attach(Sink<protocol::ShellEvent> sink);

private:
    explicit ShellHandle(std::shared_ptr<SshConnection> connection);
    // Passes output on; true when the channel must stop reading for now.
    bool output(std::string_view data);
    // Lets the channel read again unless the app is still behind. Any thread.
    void resumeWhenRoom();
    void closed(std::optional<uint32_t> exitStatus);
    void requireOpen() const;

    std::shared_ptr<SshConnection> m_connection;
    std::shared_ptr<SshChannel> m_channel; // Touched on the I/O thread only.

    std::mutex m_mutex; // Guards the stream state below (I/O thread and app calls).
    std::optional<Sink<protocol::ShellEvent>> m_sink;
    std::shared_ptr<PortBacklog> m_backlog; // The stream's; set once, in attach.
    std::string m_pending; // Before attach; reading pauses once it holds about 1 MiB.
    bool m_ended = false;
    std::optional<uint32_t> m_exitStatus;
};

} // namespace tarnwick::core
