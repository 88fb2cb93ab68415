/*
 * Runs one command on its own SSH exec channel and turns what comes back into log events for a
 * sink. open() starts the command, listen() installs the channel handlers on the connection's I/O
 * thread, and stop() or the destructor ends it. The handlers, the stream and the thread that ends
 * the command share one State, whose mutex guards the reading of stdout and the record of the
 * command's end. Flow control runs in a circle: a full backlog pauses the channel's reading, and
 * room in the backlog posts a task that resumes it.
 */
#include "docker/log_stream.h"

#include "bridge/backend_threads.h"
#include "ssh/group_end.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <atomic>

namespace tarnwick::core {

// The command's end as its channel tells it, and the stream's own.
struct LogStream::State : ChannelEnd {
    std::atomic<bool> listening {false}; // The channel's handlers are set.
    std::atomic<bool> stopped {false};
};

namespace {

void sendOutput(Sink<protocol::LogEvent>& sink, std::string_view data)
{
    protocol::LogEvent e;
    e.kind = protocol::LogEventKind::output;
    e.data.assign(data.begin(), data.end());
    sink.add(e);
}

// Closes the sink after the event, so it has to be the last thing sent.
void sendEnd(Sink<protocol::LogEvent>& sink)
{
    protocol::LogEvent ended;
    ended.kind = protocol::LogEventKind::ended;
    sink.add(ended);
    sink.close();
}

} // namespace

std::shared_ptr<LogStream> LogStream::open(
    const std::shared_ptr<SshConnection>& connection, const std::string& command)
{
    // The state comes before the channel because its report wraps the command that is sent, and
    // the same report later reads that command's output in listen().
    auto state = std::make_shared<State>();
    auto channel = connection->call([connection, wrapped = state->report.wrapped(command)] {
        return connection->openExec(wrapped);
    });
    return std::shared_ptr<LogStream>(
        new LogStream(connection, std::move(channel), std::move(state)));
}

LogStream::LogStream(std::weak_ptr<SshConnection> connection, std::shared_ptr<SshChannel> channel,
    std::shared_ptr<State> state)
    : m_connection(std::move(connection))
    , m_channel(std::move(channel))
    , m_state(std::move(state))
{
}

LogStream::~LogStream()
{
    stop();
}

void LogStream::listen(Sink<protocol::LogEvent> sink)
{
    const auto connection = m_connection.lock();
    // The channel stops reading while the app is about 1 MiB behind.
    auto backlog = sink.trackBacklog();
    // Weak references, so that a backlog waiting for room keeps neither the connection nor the
    // channel alive.
    std::weak_ptr<SshConnection> weakConnection = connection;
    std::weak_ptr<SshChannel> weakChannel = m_channel;
    backlog->setOnRoom([weakConnection, weakChannel] {
        if (auto c = weakConnection.lock()) {
            c->post([weakChannel] {
                if (auto channel = weakChannel.lock())
                    channel->setReadPaused(false);
            });
        }
    });
    const bool queued = connection
        && connection->post(
            [channel = m_channel, state = m_state, weakConnection, sink, backlog]() mutable {
                // The channel may have closed while nobody listened; the end is then sent from
                // here and no handlers are installed.
                if (channel->isClosed()) {
                    sendEnd(sink);
                    return;
                }
                SshChannel::Handlers handlers;
                // The channel owns this handler, so it refers back to the channel weakly; a shared
                // pointer would form a cycle.
                handlers.onData
                    = [sink, backlog, state, weakChannel = std::weak_ptr<SshChannel>(channel)](
                          std::string_view data, bool isStderr) mutable {
                          if (state->stopped)
                              return;
                          if (isStderr) {
                              sendOutput(sink, data);
                          } else {
                              std::string own;
                              {
                                  // Only what stdoutData() leaves in `own` goes to the listener,
                                  // and the lock is released before the sink is called.
                                  std::lock_guard lock(state->mutex);
                                  state->stdoutData(data, own);
                              }
                              if (!own.empty())
                                  sendOutput(sink, own);
                          }
                          if (backlog->pauseIfFull()) {
                              if (auto c = weakChannel.lock())
                                  c->setReadPaused(true);
                          }
                      };
                handlers.onClosed
                    = [sink, state, weakConnection](std::optional<uint32_t> exitStatus) mutable {
                          std::string held;
                          {
                              // The thread started by stop() works with the same state under this
                              // mutex, so the exit status is recorded while holding it.
                              std::lock_guard lock(state->mutex);
                              state->report.finish(held);
                              state->closed(exitStatus, weakConnection);
                          }
                          if (!held.empty() && !state->stopped)
                              sendOutput(sink, held);
                          sendEnd(sink);
                      };
                channel->setHandlers(std::move(handlers));
                state->listening = true;
            });
    // With the connection gone or the task refused, no handler will ever run, so the listener gets
    // its end here.
    if (!queued)
        sendEnd(sink);
}

void LogStream::stop()
{
    // The exchange lets one caller through, so the destructor does nothing after an explicit
    // stop().
    if (m_state->stopped.exchange(true))
        return;
    const auto connection = m_connection.lock();
    if (!connection)
        return;
    // The follower would otherwise go on until its next write finds the channel gone: it is
    // ended on the server with what it started, off the caller's thread. Before anyone listens
    // nothing watches the channel's close, so it is only signalled and closed.
    if (m_state->listening) {
        try {
            // The thread holds the connection, channel and state itself and not `this`, so the
            // LogStream may be destroyed while it works. If no thread can be started, the plain
            // signal and close below are used.
            BackendThreads::instance().start(
                "tw-log-end", [connection, channel = m_channel, state = m_state] {
                    const BackendThreads::WindDown windDown;
                    // Read on (and drop) what still comes, so that the channel's close is seen.
                    connection->post([channel] { channel->setReadPaused(false); });
                    std::unique_lock lock(state->mutex);
                    endGroupOnServer(connection, channel, *state, lock);
                });
            return;
        } catch (const std::system_error&) {
        }
    }
    connection->post([channel = m_channel] {
        channel->sendSignal("TERM");
        channel->close();
    });
}

} // namespace tarnwick::core
