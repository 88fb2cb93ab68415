#include "terminal/terminal_session.h"

namespace tarnwick {

TerminalSession::TerminalSession(Options options, QObject* parent)
    : QObject(parent)
    , m_server(std::move(options.server))
    , m_command(std::move(options.command))
    , m_label(std::move(options.label))
    , m_startInput(std::move(options.startInput))
    , m_hostKeyPrompt(std::move(options.hostKeyPrompt))
    , m_targetOf(std::move(options.targetOf))
    , m_pool(std::move(options.pool))
{
}

void TerminalSession::setServer(protocol::Server server)
{
    m_server = std::move(server);
    notify();
}

QString TerminalSession::title() const
{
    if (m_name)
        return *m_name;
    if (m_label)
        return *m_label;
    return QString::fromStdString(m_server.name);
}

void TerminalSession::rename(const QString& name)
{
    const QString trimmed = name.trimmed();
    m_name = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    notify();
}

void TerminalSession::start()
{
    ++m_startCount;
    setStatus(SessionStatus::connecting);
}

void TerminalSession::dispose()
{
    m_disposed = true;
    m_latency.reset();
    onFailure = nullptr;
}

void TerminalSession::setStatus(SessionStatus status)
{
    m_status = status;
    notify();
}

void TerminalSession::setLatency(std::optional<int> milliseconds)
{
    m_latency = milliseconds;
    notify();
}

void TerminalSession::setConnectedAt(std::optional<QDateTime> at)
{
    m_connectedAt = std::move(at);
    notify();
}

void TerminalSession::setUnresponsiveSince(std::optional<QDateTime> since)
{
    m_unresponsiveSince = std::move(since);
    notify();
}

void TerminalSession::setProxyLabel(std::optional<QString> label)
{
    m_proxyLabel = std::move(label);
    notify();
}

void TerminalSession::setSize(int columns, int rows)
{
    m_columns = columns;
    m_rows = rows;
    notify();
}

void TerminalSession::fail()
{
    setStatus(SessionStatus::failed);
    if (!m_disposed && onFailure)
        onFailure(this);
}

void TerminalSession::notify()
{
    if (!m_disposed)
        emit changed();
}

} // namespace tarnwick
