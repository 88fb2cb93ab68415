// What the shell does with remote files: a server's files page over its file session, whose
// "Open in terminal" opens a terminal tab in the folder. Held by the shell and deleted with it on
// a profile switch; the page's callbacks guard this controller and the shell. GUI thread only.
#pragma once

#include "protocol_types.h"

#include <QObject>
#include <QString>

class QWidget;

namespace tarnwick {

class ShellFrame;
class AppState;

class FilesController final : public QObject {
    Q_OBJECT

public:
    // `shell` holds this controller; `state` outlives it.
    FilesController(ShellFrame& shell, AppState& state);

    // The remote files page of `server`, named `key`.
    [[nodiscard]] QWidget* makePage(const QString& key, const protocol::Server& server);

private:
    ShellFrame& m_shell; // Not owned; holds this controller.
    AppState& m_state; // Not owned.
};

} // namespace tarnwick
