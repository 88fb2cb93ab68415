// A followed or read container log: the backend object behind the app's LogStream. The
// command's output waits on its channel until someone listens; stop() ends the command on the
// server (as a stopped command is ended) and with it the stream, with an `ended` event.
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"

#include <memory>
#include <string>

namespace tarnwick::core {

class SshChannel;
class SshConnection;

class LogStream {
public:
    // Starts `command` on its own exec channel. Not on the connection's I/O thread. Throws
    // CoreError when the channel cannot be opened.
    static std::shared_ptr<LogStream> open(
        const std::shared_ptr<SshConnection>& connection, const std::string& command);

    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // Delivers the output (stdout and stderr as they come) and then one `ended` event.
    void listen(Sink<protocol::LogEvent> sink);
    // Ends the command and its channel; any thread, returns at once. Nothing of the output
    // follows, only the `ended` event.
    void stop();

private:
    struct State;
    LogStream(std::weak_ptr<SshConnection> connection, std::shared_ptr<SshChannel> channel,
        std::shared_ptr<State> state);

    std::weak_ptr<SshConnection> m_connection; // The log does not keep the connection open.
    std::shared_ptr<SshChannel> m_channel; // Touched on the connection's I/O thread only.
    std::shared_ptr<State> m_state;
};

} // namespace tarnwick::core
