// The flows around the server dialog: adding or editing a server (reading what the dialog
// needs, saving what it returns, restarting the server's failed terminals) and deleting one
// after asking.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

class AppState;

struct EditServerOptions {
    // Offers the SSH / remote-desktop choice.
    bool allowDesktop = false;
    // Prefills the group of a new server.
    QString group;
    // Called with a new server's id once it is saved and its dialog has closed: the keyboard
    // focus goes to it.
    std::function<void(int64_t)> added;
};

// Adds (no server) or edits a saved server; completes when the flow has ended. A failing read
// before the dialog ends the flow quietly; a failing save is reported.
QCoro::Task<void> editServer(QWidget* context, AppState& state,
    std::optional<protocol::Server> server, EditServerOptions options = {});

// Restarts the terminals of a server whose connection failed; connected ones are left alone.
void retryFailedSessions(AppState& state, int64_t serverId);

// The delete confirmation; true when confirmed.
QCoro::Task<bool> confirmDeleteServer(QWidget* context, protocol::Server server);
// Asks, then deletes the server (its sessions close first).
QCoro::Task<void> deleteServerAsked(QWidget* context, AppState& state, protocol::Server server);

// The menu of one saved server: "Edit server" and "Delete server", opened under `anchor`.
QCoro::Task<void> showServerMenu(
    QWidget* context, AppState& state, QWidget* anchor, protocol::Server server);

} // namespace tarnwick
