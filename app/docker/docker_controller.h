// What the shell does with Docker: a server's Docker pane, whose container shells open as
// terminal tabs on that server. Held by the shell and deleted with it on a profile switch; the
// pane's callbacks guard this controller and the shell. GUI thread only.
#pragma once

#include "protocol_types.h"

#include <QObject>

class QWidget;

namespace tarnwick {

class ShellFrame;
class AppState;

class DockerController final : public QObject {
    Q_OBJECT

public:
    // `shell` holds this controller; `state` outlives it.
    DockerController(ShellFrame& shell, AppState& state);

    // The Docker pane of `server`.
    [[nodiscard]] QWidget* makePane(const protocol::Server& server);

private:
    ShellFrame& m_shell; // Not owned; holds this controller.
    AppState& m_state; // Not owned.
};

} // namespace tarnwick
