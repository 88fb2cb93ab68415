#include "docker/docker_controller.h"

#include "app_api.h"
#include "docker/docker_pane.h"
#include "docker/docker_session.h"
#include "l10n/localization.h"
#include "state/shell_frame.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "state/session_registry.h"
#include "terminal/terminal_session.h"

#include <QPointer>

namespace tarnwick {

using protocol::Server;

DockerController::DockerController(ShellFrame& shell, AppState& state)
    : m_shell(shell)
    , m_state(state)
{
}

QWidget* DockerController::makePane(const Server& server)
{
    SessionRegistry& sessions = m_state.sessions();
    // Host keys are asked about in the window, as for every other session of the server.
    const SessionRegistry::HostKeyPrompt confirm = sessions.windowHostKeyPrompt();
    DockerPane::Actions actions;
    QPointer<DockerController> self(this);
    FramePointer shell(m_shell);
    // A container's shell opens as a terminal tab on its server running the engine's shell
    // command (the name is quoted by the backend, which refuses a name it cannot quote).
    actions.openShell = [self, shell, server, confirm](protocol::DockerContainer container) {
        if (!self || !shell)
            return;
        SessionRegistry::OpenOptions options;
        try {
            options.command
                = QString::fromStdString(bindings::api::docker::dockerShellCommand(container.name));
        } catch (...) {
            shell->showNotice(tx(u"Something went wrong: ", u"操作失败:")
                + failureText(std::current_exception()));
            return;
        }
        options.label = QString::fromStdString(container.name);
        self->m_state.select(server.id);
        self->m_state.sessions().openSession(server, confirm, options);
        shell->setView(WorkspaceView::terminal);
    };
    // The connection is not needed: the assistant opens its own.
    actions.askAi = [shell](std::shared_ptr<RemoteConnection>, QString prompt, QString context) {
        if (shell)
            shell->askAi(prompt, context);
    };
    QPointer<DockerSession> docker(&sessions.dockerFor(server, confirm));
    auto* pane = new DockerPane(docker, std::move(actions));
    // A terminal of this server that stopped at the host-key question is started again once
    // the containers have loaded: the key is trusted by then, so that failure no longer holds.
    QPointer<AppState> state(&m_state);
    const int64_t serverId = server.id;
    const auto retryDeclined = [docker, state, serverId] {
        if (!docker || !state || docker->status() != DockerStatus::ready)
            return;
        SessionRegistry* registry = state->sessionsIfMade();
        if (!registry)
            return;
        const std::vector<TerminalSession*> sessions = registry->sessionsOf(serverId);
        for (TerminalSession* session : sessions)
            if (session && session->status() == SessionStatus::failed && session->hostKeyDeclined())
                session->start();
    };
    connect(docker, &DockerSession::changed, pane, retryDeclined);
    retryDeclined();
    return pane;
}

} // namespace tarnwick
