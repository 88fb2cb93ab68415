// Everything open against the saved servers of one profile: the terminal tabs (per server and
// in tab order, with the shown tab of each server), one files, monitor, containers and forward
// session per server made on first use and shared by every pane of that server, the local
// terminals, the remote desktops, the activity tabs and the quick-command box.
//
// Owned by the application state, which hands it what it needs of the rest of the state through
// `Host`. Invariant: a terminal session is in `sessionOrder` exactly when it is in its server's
// list; both keep opening order. GUI thread only.
#pragma once

#include "activity/activity_tabs.h"
#include "rdp/remote_desktops.h"
#include "snippets/quick_command_state.h"
#include "terminal/local_terminals.h"
#include "terminal/pane_layout.h"
#include "terminal/terminal_session.h"

#include <QObject>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

class DockerSession;
class FileSession;
class FileStationPort;
class ForwardSession;
class CoreSettingsStore;
class MonitorSession;
struct Transfer;

class SessionRegistry final : public QObject {
    Q_OBJECT

public:
    using HostKeyPrompt = TerminalSession::HostKeyPrompt;

    // What the registry reads and asks of the application state.
    struct Host {
        std::function<const std::vector<protocol::Server>&()> servers;
        // The selected SSH server, or none.
        std::function<std::optional<protocol::Server>()> selected;
        std::function<QString(const protocol::Server&)> connectLabel;
        std::function<QString(const protocol::Server&)> loginUser;
        // Puts a server first in the recent list.
        std::function<void(int64_t)> markRecent;
        // Selects a server and bumps the selection counter, without notifying.
        std::function<void(int64_t)> selectShown;
        // The latency of the server's last reachability probe.
        std::function<std::optional<int>(int64_t)> probeLatency;
        // Releases the assistant's connection to a server (when the assistant exists).
        std::function<void(int64_t)> releaseAssistant;
        std::shared_ptr<ConnectionPool> pool;
        // The profile's settings, where forward rules are kept.
        std::shared_ptr<CoreSettingsStore> settings;
        // Where file sessions save downloads into the file station; none keeps the null port.
        std::shared_ptr<FileStationPort> stationPort;
    };

    explicit SessionRegistry(Host host, QObject* parent = nullptr);
    ~SessionRegistry() override;

    // Hooks the shell sets while it is shown.
    std::function<void(TerminalSession*)> onConnectFailed;
    std::function<QCoro::Task<bool>(protocol::Server, protocol::HostKeyInfo, bool)> confirmHostKey;
    // (server, file name, error text or none) when a station send to a server ended.
    std::function<void(protocol::Server, QString, std::optional<QString>)> onStationSent;
    // A host-key question that asks `confirmHostKey` as it stands when the question comes (a
    // session made before the window is shown still asks once it is); none there means "do
    // not trust".
    [[nodiscard]] HostKeyPrompt windowHostKeyPrompt();

    struct OpenOptions {
        std::optional<QString> command;
        std::optional<QString> label;
        std::optional<QString> startInput;
    };

    // Terminal tabs.
    TerminalSession* openSession(
        const protocol::Server& server, HostKeyPrompt confirm, OpenOptions options = {});
    [[nodiscard]] const std::vector<TerminalSession*>& sessionsOf(int64_t serverId) const;
    [[nodiscard]] const std::vector<TerminalSession*>& sessionOrder() const { return m_order; }
    [[nodiscard]] const std::map<int64_t, std::vector<TerminalSession*>>& sessionsByServer() const
    {
        return m_byServer;
    }
    [[nodiscard]] TerminalSession* activeSessionOf(int64_t serverId) const;
    void showSession(TerminalSession* session);
    void closeSession(TerminalSession* session);
    [[nodiscard]] bool isConnected(int64_t serverId) const;
    [[nodiscard]] std::optional<SessionStatus> statusOf(int64_t serverId) const;
    [[nodiscard]] std::optional<int> latencyOf(int64_t serverId) const;

    // Split panes: a tab can show more terminals of its server beside its own. They are not
    // tabs of their own; closing the tab ends them all.
    // The tab's layout, or null while the tab has a single pane.
    [[nodiscard]] const PaneLayout* panesOf(const TerminalSession* tab) const;
    // The pane with the focus; the tab itself while it is not split.
    [[nodiscard]] TerminalSession* focusedPane(TerminalSession* tab) const;
    // Opens another terminal of the tab's server beside its focused pane and focuses it.
    TerminalSession* splitPane(
        TerminalSession* tab, SplitDirection direction, HostKeyPrompt confirm);
    void focusPane(TerminalSession* tab, TerminalSession* pane);
    // Ends one pane. The last pane closes the tab; when the tab's own pane goes, the tab goes on
    // with the terminal of the nearest pane.
    void closePane(TerminalSession* tab, TerminalSession* pane);
    // Every open terminal of a server, or of the profile: each tab in tab order followed by its
    // other panes.
    [[nodiscard]] std::vector<TerminalSession*> terminalsOf(int64_t serverId) const;
    [[nodiscard]] std::vector<TerminalSession*> allTerminals() const;

    // Per-server sessions, made when absent; without a prompt of their own they ask the
    // window's question.
    FileSession& filesFor(const protocol::Server& server, HostKeyPrompt confirm);
    MonitorSession& monitorFor(const protocol::Server& server, HostKeyPrompt confirm);
    DockerSession& dockerFor(const protocol::Server& server, HostKeyPrompt confirm);
    ForwardSession& forwardsFor(const protocol::Server& server, HostKeyPrompt confirm = {});
    [[nodiscard]] FileSession* filesOf(int64_t serverId) const;
    [[nodiscard]] MonitorSession* monitorOf(int64_t serverId) const;
    [[nodiscard]] DockerSession* dockerOf(int64_t serverId) const;
    [[nodiscard]] ForwardSession* forwardOf(int64_t serverId) const;
    std::vector<ForwardSession*> allForwards();
    // The forward sessions that exist, in the order they were made; makes none.
    [[nodiscard]] std::vector<ForwardSession*> forwardSessions() const;
    [[nodiscard]] int runningForwards() const;
    QCoro::Task<void> startAutoForwards();
    [[nodiscard]] int activeTransfersOf(int64_t serverId) const;
    // (fraction done, server name) of the first queued or running transfer with the tag.
    [[nodiscard]] std::optional<std::pair<double, QString>> sendingOf(const QString& tag) const;
    [[nodiscard]] std::optional<QString> monitoringSummary(int64_t serverId) const;
    [[nodiscard]] int transferRevision() const { return m_transferRevision; }

    // Ends the files, monitor and containers sessions of a server whose last tab closed.
    void closeWorkspace(int64_t serverId);
    // The local part of deleting a server: its tabs, its shown index, its per-server sessions,
    // its remote desktop and its activity tabs.
    void removeServer(int64_t serverId);
    // New server records after a reload; forward sessions of servers gone are ended.
    void syncServers();

    [[nodiscard]] LocalTerminals& localTerminals() { return *m_local; }
    [[nodiscard]] RemoteDesktops& remoteDesktops() { return *m_desktops; }
    [[nodiscard]] ActivityTabs& activityTabs() { return *m_activity; }
    [[nodiscard]] QuickCommandState& quickCommand() { return *m_quick; }

    [[nodiscard]] bool disposed() const { return m_disposed; }
    // Ends every session; nothing notifies afterwards.
    void dispose();

signals:
    void changed();
    void transfersChanged();

private:
    void notify();
    void stationSendFinished(int64_t serverId, const Transfer& transfer);
    void releaseIdleFiles(int64_t serverId);
    void endTerminal(TerminalSession* session);
    [[nodiscard]] TerminalSession* makeSession(
        const protocol::Server& server, HostKeyPrompt confirm, OpenOptions options);
    static const std::vector<TerminalSession*> kNoSessions;

    Host m_host;
    std::map<int64_t, std::vector<TerminalSession*>> m_byServer;
    std::vector<TerminalSession*> m_order;
    // The layouts of split tabs, by the tab's session; the other panes are children too.
    TabPanes<TerminalSession> m_panes;
    std::map<int64_t, int> m_activeIndex;
    std::map<int64_t, FileSession*> m_files;
    std::vector<int64_t> m_filesOrder; // Servers in the order their files sessions were made.
    std::map<int64_t, MonitorSession*> m_monitors;
    std::map<int64_t, DockerSession*> m_dockers;
    std::map<int64_t, ForwardSession*> m_forwards;
    std::vector<int64_t> m_forwardsOrder; // Servers in the order their forward sessions were made.
    // Owned (children).
    LocalTerminals* m_local;
    RemoteDesktops* m_desktops;
    ActivityTabs* m_activity;
    QuickCommandState* m_quick;
    int m_transferRevision = 0;
    bool m_disposed = false;
};

} // namespace tarnwick
