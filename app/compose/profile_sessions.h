// The session registry of an open profile: it makes each kind of session (terminals, files,
// monitor, containers, forwards, local terminals, remote desktops) and ends them with their
// server or the profile. Owned by the profile's state, which hands it what it needs of the rest
// of the state through `Host`. GUI thread only.
#pragma once

#include "state/session_registry.h"
#include "terminal/pane_layout.h"

#include <memory>

namespace tarnwick {

class ConnectionPool;
class CoreSettingsStore;
class FileStationPort;
struct Transfer;

class ProfileSessions final : public SessionRegistry {
    Q_OBJECT

public:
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

    explicit ProfileSessions(Host host, QObject* parent = nullptr);
    ~ProfileSessions() override;

    [[nodiscard]] HostKeyPrompt windowHostKeyPrompt() override;
    TerminalSession* openSession(
        const protocol::Server& server, HostKeyPrompt confirm, OpenOptions options = {}) override;
    [[nodiscard]] const std::vector<TerminalSession*>& sessionsOf(int64_t serverId) const override;
    [[nodiscard]] const std::vector<TerminalSession*>& sessionOrder() const override;
    [[nodiscard]] const std::map<int64_t, std::vector<TerminalSession*>>&
    sessionsByServer() const override;
    [[nodiscard]] TerminalSession* activeSessionOf(int64_t serverId) const override;
    void showSession(TerminalSession* session) override;
    void closeSession(TerminalSession* session) override;
    [[nodiscard]] bool isConnected(int64_t serverId) const override;
    [[nodiscard]] std::optional<SessionStatus> statusOf(int64_t serverId) const override;
    [[nodiscard]] std::optional<int> latencyOf(int64_t serverId) const override;
    [[nodiscard]] const PaneLayout* panesOf(const TerminalSession* tab) const override;
    [[nodiscard]] TerminalSession* focusedPane(TerminalSession* tab) const override;
    TerminalSession* splitPane(
        TerminalSession* tab, SplitDirection direction, HostKeyPrompt confirm) override;
    void focusPane(TerminalSession* tab, TerminalSession* pane) override;
    void closePane(TerminalSession* tab, TerminalSession* pane) override;
    [[nodiscard]] std::vector<TerminalSession*> terminalsOf(int64_t serverId) const override;
    [[nodiscard]] std::vector<TerminalSession*> allTerminals() const override;
    FileSession& filesFor(const protocol::Server& server, HostKeyPrompt confirm) override;
    MonitorSession& monitorFor(const protocol::Server& server, HostKeyPrompt confirm) override;
    DockerSession& dockerFor(const protocol::Server& server, HostKeyPrompt confirm) override;
    ForwardSession& forwardsFor(
        const protocol::Server& server, HostKeyPrompt confirm = {}) override;
    [[nodiscard]] FileSession* filesOf(int64_t serverId) const override;
    [[nodiscard]] MonitorSession* monitorOf(int64_t serverId) const override;
    [[nodiscard]] DockerSession* dockerOf(int64_t serverId) const override;
    [[nodiscard]] ForwardSession* forwardOf(int64_t serverId) const override;
    std::vector<ForwardSession*> allForwards() override;
    [[nodiscard]] std::vector<ForwardSession*> forwardSessions() const override;
    [[nodiscard]] int runningForwards() const override;
    QCoro::Task<void> startAutoForwards() override;
    [[nodiscard]] int activeTransfersOf(int64_t serverId) const override;
    [[nodiscard]] std::optional<std::pair<double, QString>> sendingOf(
        const QString& tag) const override;
    [[nodiscard]] std::optional<QString> monitoringSummary(int64_t serverId) const override;
    [[nodiscard]] int transferRevision() const override;
    void closeWorkspace(int64_t serverId) override;
    void removeServer(int64_t serverId) override;
    void syncServers() override;
    [[nodiscard]] LocalTerminals& localTerminals() override;
    [[nodiscard]] RemoteDesktops& remoteDesktops() override;
    [[nodiscard]] ActivityTabs& activityTabs() override;
    [[nodiscard]] QuickCommandState& quickCommand() override;
    [[nodiscard]] bool disposed() const override;
    void dispose() override;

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
