/*
 * Builds a server's files page by joining the registry's file session to a new pane, and gives the
 * pane a callback that opens a terminal in a chosen folder.
 */
#include "files/files_controller.h"

#include "app_api.h"
#include "files/file_session.h"
#include "files/file_station_port.h"
#include "files/files_pane.h"
#include "state/shell_frame.h"
#include "state/app_state.h"
#include "state/session_registry.h"

#include <QPointer>

namespace tarnwick {

using protocol::Server;

FilesController::FilesController(ShellFrame& shell, AppState& state)
    : m_shell(shell)
    , m_state(state)
{
}

QWidget* FilesController::makePage(const QString& key, const Server& server)
{
    SessionRegistry& sessions = m_state.sessions();
    // Taken once and copied into the callback, so the file session and any terminal opened from
    // the page use the same host key prompt.
    const SessionRegistry::HostKeyPrompt confirm = sessions.windowHostKeyPrompt();
    FileSession& files = sessions.filesFor(server, confirm);
    QPointer<FilesController> self(this);
    FramePointer shell(m_shell);
    auto openInTerminal = [self, shell, server, confirm](const std::string& folder) {
        // The pane may call this after the controller or the shell is gone; both are needed below.
        if (!self || !shell)
            return;
        SessionRegistry::OpenOptions options;
        // Typed as the first input; the session presses Enter after it.
        options.startInput = QString::fromStdString(bindings::api::sftp::cdCommand(folder));
        self->m_state.sessions().openSession(server, confirm, options);
        shell->setView(WorkspaceView::terminal);
    };
    // The pane is created without a parent here, so placing it in a window is up to the caller.
    auto* pane = new FilesPane(&files, m_state.pickers(), m_state.stationPort(), openInTerminal);
    pane->setObjectName(key);
    return pane;
}

} // namespace tarnwick
