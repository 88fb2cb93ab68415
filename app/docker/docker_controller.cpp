#include "docker/docker_controller.h"

#include "app_api.h"
#include "docker/docker_pane.h"
#include "shell/app_shell.h"
#include "state/app_state.h"
#include "state/session_registry.h"

#include <QPointer>

namespace tarnwick {

using protocol::Server;

DockerController::DockerController(AppShell& shell, AppState& state)
    : m_shell(shell)
    , m_state(state)
{
}

QWidget* DockerController::makePane(const Server& server)
{
    DockerPane::Actions actions;
    QPointer<DockerController> self(this);
    QPointer<AppShell> shell(&m_shell);
    // A container's shell opens as a terminal tab on its server running the engine's shell
    // command (the name is quoted by the backend).
    actions.openShell = [self, shell, server](protocol::DockerContainer container) {
        if (!self || !shell)
            return;
        SessionRegistry::OpenOptions options;
        try {
            options.command
                = QString::fromStdString(bindings::api::docker::dockerShellCommand(container.name));
        } catch (...) {
            return;
        }
        options.label = QString::fromStdString(container.name);
        self->m_state.select(server.id);
        self->m_state.sessions().openSession(server, {}, options);
        shell->setView(WorkspaceView::terminal);
    };
    // The connection is not needed: the assistant opens its own.
    actions.askAi = [shell](std::shared_ptr<RemoteConnection>, QString prompt, QString context) {
        if (shell)
            shell->askAi(prompt, context);
    };
    return new DockerPane(&m_state.sessions().dockerFor(server, {}), std::move(actions));
}

} // namespace tarnwick
