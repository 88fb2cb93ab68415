#include "docker/log_stream.h"

#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

namespace tarnwick::core {

namespace {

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
    auto channel
        = connection->call([connection, command] { return connection->openExec(command); });
    return std::shared_ptr<LogStream>(new LogStream(connection, std::move(channel)));
}

LogStream::LogStream(std::weak_ptr<SshConnection> connection, std::shared_ptr<SshChannel> channel)
    : m_connection(std::move(connection))
    , m_channel(std::move(channel))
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
    const bool queued
        = connection && connection->post([channel = m_channel, sink, backlog]() mutable {
              if (channel->isClosed()) {
                  sendEnd(sink);
                  return;
              }
              SshChannel::Handlers handlers;
              handlers.onData = [sink, backlog, weakChannel = std::weak_ptr<SshChannel>(channel)](
                                    std::string_view data, bool) mutable {
                  protocol::LogEvent e;
                  e.kind = protocol::LogEventKind::output;
                  e.data.assign(data.begin(), data.end());
                  sink.add(e);
                  if (backlog->pauseIfFull()) {
                      if (auto c = weakChannel.lock())
                          c->setReadPaused(true);
                  }
              };
              handlers.onClosed = [sink](std::optional<uint32_t>) mutable { sendEnd(sink); };
              channel->setHandlers(std::move(handlers));
          });
    if (!queued)
        sendEnd(sink);
}

void LogStream::stop()
{
    // The follower would otherwise go on until its next write finds the channel gone; a
    // server that takes the signal request ends it now.
    if (const auto connection = m_connection.lock())
        connection->post([channel = m_channel] {
            channel->sendSignal("TERM");
            channel->close();
        });
}

} // namespace tarnwick::core
