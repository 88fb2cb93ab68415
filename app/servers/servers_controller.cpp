/*
 * Carries out what the shell offers for saved servers and builds a sidebar whose actions lead back
 * here. Opening a server goes through connectTo(), also for openForAi() when the server has no
 * session. Editing, single deletion and the row menu are handed to free functions, with the
 * shell's frame widget and the state. The coroutines ask first and check their guards after the
 * wait, because the controller or the window may be gone by then; callbacks that need the
 * controller hold a QPointer for the same reason.
 */
#include "servers/servers_controller.h"
#include "rdp/remote_desktops.h"

#include "l10n/localization.h"
#include "servers/connect_prompts.h"
#include "servers/server_actions.h"
#include "servers/sidebar.h"
#include "servers/sidebar_row.h"
#include "state/shell_frame.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "state/session_registry.h"
#include "widgets/dialogs.h"

#include <QPointer>

namespace tarnwick {

using protocol::Server;

ServersController::ServersController(ShellFrame& shell, AppState& state)
    : m_shell(shell)
    , m_state(state)
{
    ConnectPrompts::Host host;
    // A plain pointer will do: the state outlives this controller, and the destructor removes the
    // prompts that use it.
    AppState* profile = &m_state;
    host.findServer = [profile](int64_t id) -> std::optional<Server> {
        // A copy is returned, so the answer does not depend on the state's own list staying as it
        // is.
        if (const Server* s = profile->server(id))
            return *s;
        return std::nullopt;
    };
    host.isOpenSession = [profile](TerminalSession* session) {
        const auto& order = profile->sessions().sessionOrder();
        // The session is looked up by address and not dereferenced, so a pointer to one already
        // deleted is simply not found.
        return std::find(order.begin(), order.end(), session) != order.end();
    };
    host.state = &m_state;
    QPointer<ServersController> self(this);
    // The fix of a failed connection edits the server as it is, without the type choice.
    host.editServer = [self](Server server) {
        if (self)
            tarnwick::editServer(self->m_shell.frameWidget(), self->m_state, std::move(server));
    };
    m_prompts = new ConnectPrompts(m_shell.frameWidget(), std::move(host), this);
    m_prompts->install(m_state.connections().shared_from_this(), &m_state.sessions());
}

ServersController::~ServersController()
{
    // The prompts are a child object, deleted by the base class after this body, so they still
    // exist here.
    m_prompts->remove();
}

void ServersController::connectTo(const Server& server)
{
    SessionRegistry& sessions = m_state.sessions();
    // A remote desktop has a view of its own: neither the selection nor the terminal view is
    // touched.
    if (server.rdp) {
        RdpSession* desktop = sessions.remoteDesktops().open(server, sessions.confirmHostKey);
        m_shell.showDesktop(desktop);
        return;
    }
    m_state.select(server.id);
    sessions.openSession(server, {});
    m_shell.setView(WorkspaceView::terminal);
}

void ServersController::openForAi(const Server& server)
{
    if (m_shell.disposed())
        return;
    // With a session already there nothing new is opened; the server is selected and the terminal
    // view shown.
    if (m_state.sessions().sessionsOf(server.id).empty()) {
        connectTo(server);
        return;
    }
    m_state.select(server.id);
    m_shell.setView(WorkspaceView::terminal);
}

void ServersController::addServer(const QString& group)
{
    EditServerOptions options;
    options.allowDesktop = true;
    options.group = group;
    // Once saved, the new server's row takes the focus.
    options.added
        = [self = QPointer<ServersController>(this), shell = FramePointer(m_shell)](int64_t id) {
              // This runs once the editor has saved, possibly long after the call, so both the
              // controller and the shell are checked.
              if (!self || !shell)
                  return;
              // The side list may be showing something other than the servers, and a row may not
              // be found; either way the focus stays where it is.
              if (auto* list = qobject_cast<Sidebar*>(shell->sideListView())) {
                  if (ServerRow* row = list->revealRow(id))
                      row->setFocus(Qt::OtherFocusReason);
              }
          };
    // No server is passed, which makes this a new one; editServer() below passes the saved one.
    tarnwick::editServer(m_shell.frameWidget(), m_state, std::nullopt, std::move(options));
}

void ServersController::editServer(Server server)
{
    EditServerOptions options;
    options.allowDesktop = true;
    tarnwick::editServer(m_shell.frameWidget(), m_state, std::move(server), std::move(options));
}

QCoro::Task<bool> ServersController::deleteMany(std::vector<Server> servers)
{
    if (servers.empty())
        co_return false;
    // The arguments came by value and the guards are locals, so all of them live in the
    // coroutine's frame through the wait.
    QPointer<ServersController> self(this);
    QPointer<QWidget> view(m_shell.frameWidget());
    const qint64 n = qint64(servers.size());
    QStringList names;
    // At most six names are spelled out: eight servers give six names followed by "and 2 more".
    for (std::size_t i = 0; i < servers.size() && i < 6; ++i)
        names << QString::fromStdString(servers[i].name);
    QString message = names.join(tx(u", ", u"、"));
    if (n > 6)
        message += tx(u" and ", u" 等 ") + QString::number(n - 6) + tx(u" more", u" 台");
    message += QStringLiteral("\n\n")
        + tx(u"Their saved credentials are deleted too, and open terminals and connections are "
             u"closed. This cannot be undone.",
            u"它们保存的凭据会一起删除,打开的终端和连接会关闭。删除后无法恢复。");
    ConfirmDialogOptions options;
    options.title = currentLocalizations()
                        .plural(n, u"Delete 1 server?", u"Delete %1 servers?", u"删除 %1 台服务器?")
                        .replace(QStringLiteral("%1"), QString::number(n));
    options.message = message;
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    const bool yes = co_await showConfirmDialog(view, std::move(options));
    // The dialog may have outlasted the controller or its window; then nothing is deleted, even
    // after a yes.
    if (!yes || !self || !view)
        co_return false;
    std::vector<int64_t> ids;
    for (const Server& s : servers)
        ids.push_back(s.id);
    // The last use of the controller. While the deletion runs only the view is needed, and that is
    // a guard itself.
    QCoro::Task<void> deleting = self->m_state.deleteServers(std::move(ids));
    co_await runReporting(view, std::move(deleting));
    // True says that the user confirmed, not how the deletion went.
    co_return true;
}

void ServersController::deleteServer(Server server)
{
    deleteServerAsked(m_shell.frameWidget(), m_state, std::move(server));
}

void ServersController::showMenu(QWidget* row, const Server& server)
{
    showServerMenu(m_shell.frameWidget(), m_state, row, server);
}

QCoro::Task<void> ServersController::resetVault()
{
    QPointer<ServersController> self(this);
    QPointer<QWidget> view(m_shell.frameWidget());
    ConfirmDialogOptions options;
    options.title = tx(u"Reset saved credentials?", u"重置保存的凭据?");
    options.message = tx(u"All saved passwords, private keys and passphrases will be erased and "
                         u"must be entered again. The server list is not affected.",
        u"所有保存的密码、密钥和口令会被清空,需要重新录入。服务器列表不受影响。");
    options.confirmLabel = tx(u"Reset", u"重置");
    options.destructive = true;
    const bool yes = co_await showConfirmDialog(view, std::move(options));
    // The same check as in deleteMany(): a yes counts only while the controller and the window
    // still exist.
    if (!yes || !self || !view)
        co_return;
    QCoro::Task<void> resetting = self->m_state.resetVault();
    co_await runReporting(view, std::move(resetting));
}

QWidget* ServersController::makeSidebar(QWidget* parent)
{
    SidebarActions actions;
    QPointer<ServersController> self(this);
    actions.connect = [self](const Server& server) {
        if (self)
            self->connectTo(server);
    };
    // This lambda is a coroutine, and its capture lives in the function object, not in the
    // coroutine's frame. It therefore reads the guard before its wait and not after, and a caller
    // should keep the function alive until the task ends.
    actions.deleteServers = [self](std::vector<Server> servers) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        QCoro::Task<bool> deleting = self->deleteMany(std::move(servers));
        const bool done = co_await std::move(deleting);
        co_return done;
    };
    actions.deleteServer = [self](Server server) {
        if (self)
            self->deleteServer(std::move(server));
    };
    actions.addServer = [self] {
        if (self)
            self->addServer();
    };
    actions.addToGroup = [self](QString group) {
        if (self)
            self->addServer(group);
    };
    actions.editServer = [self](Server server) {
        if (self)
            self->editServer(std::move(server));
    };
    return new Sidebar(m_state, std::move(actions), false, parent);
}

} // namespace tarnwick
