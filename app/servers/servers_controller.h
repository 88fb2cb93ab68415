// What the shell does with saved servers: connecting to one, adding, editing and deleting
// them, a server's menu, the server sidebar, the questions asked while connecting, and resetting
// the saved credentials. Held by the shell, which hands these actions to its tab strip, start
// page, terminal panes and vault banner; deleted with the shell on a profile switch, so its
// coroutines keep their guards (this controller, the shell, ids) in their own frames. GUI
// thread only.
#pragma once

#include "protocol_types.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

class QWidget;

namespace tarnwick {

class ShellFrame;
class AppState;
class ConnectPrompts;

class ServersController final : public QObject {
    Q_OBJECT

public:
    // `shell` holds this controller and is where its dialogs open; `state` outlives it. Installs
    // the connect prompts, removed again on deletion.
    ServersController(ShellFrame& shell, AppState& state);
    ~ServersController() override;

    [[nodiscard]] ConnectPrompts& prompts() const { return *m_prompts; }

    // Opens a terminal tab on the server and shows it; a remote-desktop server opens its desktop.
    void connectTo(const protocol::Server& server);
    // Shows the server's terminal, connecting first when it has none.
    void openForAi(const protocol::Server& server);
    // The server editor on a new server (offering SSH or remote desktop), prefilled with `group`;
    // once saved, its row in the sidebar takes the focus.
    void addServer(const QString& group = {});
    // The server editor on a saved server, showing whether it is SSH or a remote desktop.
    void editServer(protocol::Server server);
    // Asks once, then deletes the servers; true when the user confirmed.
    QCoro::Task<bool> deleteMany(std::vector<protocol::Server> servers);
    // Asks, then deletes one server.
    void deleteServer(protocol::Server server);
    // The menu of a server's row ("Edit server", "Delete server"), opened under `row`.
    void showMenu(QWidget* row, const protocol::Server& server);
    // Asks, then erases every saved secret (the vault banner's "Reset credentials").
    QCoro::Task<void> resetVault();

    // The server sidebar of the side list.
    [[nodiscard]] QWidget* makeSidebar(QWidget* parent);

private:
    ShellFrame& m_shell; // Not owned; holds this controller.
    AppState& m_state; // Not owned.
    ConnectPrompts* m_prompts; // Child.
};

} // namespace tarnwick
