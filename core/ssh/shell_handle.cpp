/*
 * Runs a shell on one channel of a shared SSH connection and turns what the channel reports into
 * events for a sink. open() sets the channel up on the connection's I/O thread; later input is
 * posted to that thread, and output and the end come back through handlers. Until attach() brings
 * a sink, output collects in m_pending and the end is remembered, so both can be replayed in
 * order. The mutex covers that handover. Reading pauses when the backlog or m_pending is full, and
 * resumeWhenRoom() lifts the pause.
 */
#include "ssh/shell_handle.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

namespace tarnwick::core {

namespace {

protocol::ShellEvent outputEvent(std::string_view data)
{
    protocol::ShellEvent event;
    event.kind = protocol::ShellEventKind::output;
    event.data.assign(data.begin(), data.end());
    return event;
}

protocol::ShellEvent closedEvent(std::optional<uint32_t> exitStatus)
{
    protocol::ShellEvent event;
    event.kind = protocol::ShellEventKind::closed;
    event.exitCode = exitStatus;
    return event;
}

} // namespace

ShellHandle::ShellHandle(std::shared_ptr<SshConnection> connection)
    : m_connection(std::move(connection))
{
}

// m_channel is still null when open() failed. The posted task holds the channel itself, not this
// object, which may be gone by the time it runs.
ShellHandle::~ShellHandle()
{
    // Nobody can reach the shell any more: end its channel.
    if (m_channel)
        m_connection->post([channel = m_channel] { channel->close(); });
}

std::shared_ptr<ShellHandle> ShellHandle::open(std::shared_ptr<SshConnection> connection,
    uint32_t columns, uint32_t rows, const std::optional<std::string>& command)
{
    // Plain new, since make_shared cannot reach the private constructor.
    auto shell = std::shared_ptr<ShellHandle>(new ShellHandle(connection));
    std::weak_ptr<ShellHandle> weak = shell;
    shell->m_channel = connection->call([&] {
        auto channel = connection->openSession();
        try {
            SshConnection::BlockingScope blocking(*connection);
            channel->requestPty(columns, rows);
            if (command)
                channel->requestExec(*command);
            else
                channel->requestShell();
        } catch (...) {
            // The shell does not hold this channel yet, so its destructor could not close it.
            channel->close();
            throw;
        }
        // The shell owns the channel and the channel owns these handlers, so a strong pointer to
        // either one here would form a cycle and keep both alive.
        channel->setHandlers({
            .onData =
                [weak, weakChannel = std::weak_ptr<SshChannel>(channel)](
                    std::string_view data, bool) {
                    auto self = weak.lock();
                    if (self && self->output(data)) {
                        if (auto c = weakChannel.lock())
                            c->setReadPaused(true);
                    }
                },
            .onEof = {},
            .onClosed =
                [weak](std::optional<uint32_t> exitStatus) {
                    if (auto self = weak.lock())
                        self->closed(exitStatus);
                },
        });
        return channel;
    });
    return shell;
}

void ShellHandle::requireOpen() const
{
    if (m_connection->isClosed())
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
}

void ShellHandle::write(std::string bytes)
{
    requireOpen();
    m_connection->post([channel = m_channel, bytes = std::move(bytes)] { channel->write(bytes); });
}

void ShellHandle::resize(uint32_t columns, uint32_t rows)
{
    requireOpen();
    // The channel may end between queueing and running, and changePtySize() throws on a closed
    // channel.
    m_connection->post([channel = m_channel, columns, rows] {
        if (!channel->isClosed())
            channel->changePtySize(columns, rows);
    });
}

// Does not check requireOpen() as write() and resize() do. Closing twice is harmless because the
// channel ignores the second call.
void ShellHandle::close()
{
    m_connection->post([channel = m_channel] { channel->close(); });
}

void ShellHandle::attach(Sink<protocol::ShellEvent> sink)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_sink)
            throw CoreError(CoreLanguage::pick(
                "已经在读取该 Shell 的事件", "The shell's events are already being read"));
        m_sink = sink;
        m_backlog = m_sink->trackBacklog();
        std::weak_ptr<ShellHandle> weak = weak_from_this();
        m_backlog->setOnRoom([weak] {
            if (auto self = weak.lock())
                self->resumeWhenRoom();
        });
        // Replayed under the lock, so that new output from the I/O thread cannot overtake the
        // older bytes.
        if (!m_pending.empty()) {
            m_sink->add(outputEvent(m_pending));
            m_pending.clear();
            m_pending.shrink_to_fit();
        }
        if (m_ended) {
            m_sink->add(closedEvent(m_exitStatus));
            m_sink->close();
        }
    }
    // A full m_pending may have paused the channel before there was a backlog to wake it, so the
    // first resume has to come from here.
    resumeWhenRoom();
}

void ShellHandle::resumeWhenRoom()
{
    // No lock: the backlog calls this from inside output() when the app's port has closed,
    // and m_backlog is set before the backlog can call.
    // Still behind: the backlog calls again once the app has caught up.
    if (!m_backlog || m_backlog->pauseIfFull())
        return;
    std::weak_ptr<SshChannel> channel = m_channel;
    m_connection->post([channel] {
        if (auto c = channel.lock())
            c->setReadPaused(false);
    });
}

bool ShellHandle::output(std::string_view data)
{
    bool pause = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_sink) {
            m_sink->add(outputEvent(data));
            pause = m_backlog->pauseIfFull();
        } else {
            m_pending.append(data);
            // The bytes that cross the limit are kept; the pause affects only what follows.
            pause = m_pending.size() > static_cast<size_t>(PortBacklog::kPauseAbove);
        }
    }
    return pause;
}

void ShellHandle::closed(std::optional<uint32_t> exitStatus)
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_exitStatus = exitStatus;
    if (m_sink) {
        m_sink->add(closedEvent(exitStatus));
        m_sink->close();
    }
}

} // namespace tarnwick::core
