// Everything open against the saved servers of one profile: the terminal tabs (per server and
// in tab order, with the shown tab of each server), one files, monitor, containers and forward
// session per server made on first use and shared by every pane of that server, the local
// terminals, the remote desktops, the activity tabs and the quick-command box.
//
// What the features reach; the profile's state owns the one that makes the sessions of each
// kind. Invariant: a terminal session is in `sessionOrder` exactly when it is in its server's
// list; both keep opening order. GUI thread only.
#pragma once

#include "protocol_types.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

class ActivityTabs;
class DockerSession;
class FileSession;
class ForwardSession;
class LocalTerminals;
class MonitorSession;
class QuickCommandState;
class RemoteDesktops;
class TerminalSession;
enum class SessionStatus;
enum class SplitDirection;
template <class Pane> class BasicPaneLayout;
using PaneLayout = BasicPaneLayout<TerminalSession>;

class SessionRegistry : public QObject {
    Q_OBJECT

public:
    // Asks whether to trust a server's host key (the key changed when the flag is set).
    using HostKeyPrompt
        = std::function<QCoro::Task<bool>(protocol::Server, protocol::HostKeyInfo, bool)>;

    using QObject::QObject;

    // Hooks the shell sets while it is shown.
    std::function<void(TerminalSession*)> onConnectFailed;
    std::function<QCoro::Task<bool>(protocol::Server, protocol::HostKeyInfo, bool)> confirmHostKey;
    // (server, file name, error text or none) when a station send to a server ended.
    std::function<void(protocol::Server, QString, std::optional<QString>)> onStationSent;
    // A host-key question that asks `confirmHostKey` as it stands when the question comes (a
    // session made before the window is shown still asks once it is); none there means "do
    // not trust".
    [[nodiscard]] virtual HostKeyPrompt windowHostKeyPrompt() = 0;

    struct OpenOptions {
        std::optional<QString> command;
        std::optional<QString> label;
        std::optional<QString> startInput;
    };

    // Terminal tabs.
    virtual TerminalSession* openSession(
        const protocol::Server& server, HostKeyPrompt confirm, OpenOptions options = {})
        = 0;
    [[nodiscard]] virtual const std::vector<TerminalSession*>& sessionsOf(
        int64_t serverId) const = 0;
    [[nodiscard]] virtual const std::vector<TerminalSession*>& sessionOrder() const = 0;
    [[nodiscard]] virtual const std::map<int64_t, std::vector<TerminalSession*>>&
    sessionsByServer() const = 0;
    [[nodiscard]] virtual TerminalSession* activeSessionOf(int64_t serverId) const = 0;
    virtual void showSession(TerminalSession* session) = 0;
    virtual void closeSession(TerminalSession* session) = 0;
    [[nodiscard]] virtual bool isConnected(int64_t serverId) const = 0;
    [[nodiscard]] virtual std::optional<SessionStatus> statusOf(int64_t serverId) const = 0;
    [[nodiscard]] virtual std::optional<int> latencyOf(int64_t serverId) const = 0;

    // Split panes: a tab can show more terminals of its server beside its own. They are not
    // tabs of their own; closing the tab ends them all.
    // The tab's layout, or null while the tab has a single pane.
    [[nodiscard]] virtual const PaneLayout* panesOf(const TerminalSession* tab) const = 0;
    // The pane with the focus; the tab itself while it is not split.
    [[nodiscard]] virtual TerminalSession* focusedPane(TerminalSession* tab) const = 0;
    // Opens another terminal of the tab's server beside its focused pane and focuses it.
    virtual TerminalSession* splitPane(
        TerminalSession* tab, SplitDirection direction, HostKeyPrompt confirm)
        = 0;
    virtual void focusPane(TerminalSession* tab, TerminalSession* pane) = 0;
    // Ends one pane. The last pane closes the tab; when the tab's own pane goes, the tab goes on
    // with the terminal of the nearest pane.
    virtual void closePane(TerminalSession* tab, TerminalSession* pane) = 0;
    // Every open terminal of a server, or of the profile: each tab in tab order followed by its
    // other panes.
    [[nodiscard]] virtual std::vector<TerminalSession*> terminalsOf(int64_t serverId) const = 0;
    [[nodiscard]] virtual std::vector<TerminalSession*> allTerminals() const = 0;

    // Per-server sessions, made when absent; without a prompt of their own they ask the
    // window's question.
    virtual FileSession& filesFor(const protocol::Server& server, HostKeyPrompt confirm) = 0;
    virtual MonitorSession& monitorFor(const protocol::Server& server, HostKeyPrompt confirm) = 0;
    virtual DockerSession& dockerFor(const protocol::Server& server, HostKeyPrompt confirm) = 0;
    virtual ForwardSession& forwardsFor(const protocol::Server& server, HostKeyPrompt confirm = {})
        = 0;
    [[nodiscard]] virtual FileSession* filesOf(int64_t serverId) const = 0;
    [[nodiscard]] virtual MonitorSession* monitorOf(int64_t serverId) const = 0;
    [[nodiscard]] virtual DockerSession* dockerOf(int64_t serverId) const = 0;
    [[nodiscard]] virtual ForwardSession* forwardOf(int64_t serverId) const = 0;
    virtual std::vector<ForwardSession*> allForwards() = 0;
    // The forward sessions that exist, in the order they were made; makes none.
    [[nodiscard]] virtual std::vector<ForwardSession*> forwardSessions() const = 0;
    [[nodiscard]] virtual int runningForwards() const = 0;
    virtual QCoro::Task<void> startAutoForwards() = 0;
    [[nodiscard]] virtual int activeTransfersOf(int64_t serverId) const = 0;
    // (fraction done, server name) of the first queued or running transfer with the tag.
    [[nodiscard]] virtual std::optional<std::pair<double, QString>> sendingOf(
        const QString& tag) const = 0;
    [[nodiscard]] virtual std::optional<QString> monitoringSummary(int64_t serverId) const = 0;
    [[nodiscard]] virtual int transferRevision() const = 0;

    // Ends the files, monitor and containers sessions of a server whose last tab closed.
    virtual void closeWorkspace(int64_t serverId) = 0;
    // The local part of deleting a server: its tabs, its shown index, its per-server sessions,
    // its remote desktop and its activity tabs.
    virtual void removeServer(int64_t serverId) = 0;
    // New server records after a reload; forward sessions of servers gone are ended.
    virtual void syncServers() = 0;

    [[nodiscard]] virtual LocalTerminals& localTerminals() = 0;
    [[nodiscard]] virtual RemoteDesktops& remoteDesktops() = 0;
    [[nodiscard]] virtual ActivityTabs& activityTabs() = 0;
    [[nodiscard]] virtual QuickCommandState& quickCommand() = 0;

    [[nodiscard]] virtual bool disposed() const = 0;
    // Ends every session; nothing notifies afterwards.
    virtual void dispose() = 0;

signals:
    void changed();
    void transfersChanged();
};

} // namespace tarnwick
