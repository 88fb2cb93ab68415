#include "forward/forward_session.h"

namespace tarnwick {

ForwardSession::ForwardSession(
    TerminalSession::HostKeyPrompt, AuthPromptHandler, protocol::Server server, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
{
}

QCoro::Task<void> ForwardSession::load()
{
    if (m_loaded || m_disposed)
        co_return;
    m_loaded = true;
    emit changed();
}

QCoro::Task<void> ForwardSession::startAuto()
{
    ++m_autoStarts;
    co_await load();
}

void ForwardSession::dispose()
{
    m_disposed = true;
    m_running.clear();
}

void ForwardSession::setRunning(std::set<QString> ruleIds)
{
    m_running = std::move(ruleIds);
    if (!m_disposed)
        emit changed();
}

} // namespace tarnwick
