#include "docker/docker_session.h"

namespace tarnwick {

DockerSession::DockerSession(TerminalSession::HostKeyPrompt, LoginUser,
    std::shared_ptr<ConnectionPool>, protocol::Server server, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
{
}

} // namespace tarnwick
