// The Docker engine of one saved server as the Docker pane shows it: containers, images, usage
// figures, actions, one followed log, saving a whole log and the report on a container that the
// assistant gets. The connection comes from the shared pool; nothing reconnects by itself.
// Refreshes run 5 seconds after the previous one ended, only while the pane is on screen.
// GUI thread only.
#pragma once

#include "backend/connection_pool.h"
#include "backend/remote_connection.h"
#include "docker/container_logs.h"
#include "l10n/worded_text.h"
#include "terminal/terminal_session.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick {

enum class DockerStatus { connecting, ready, failed };

class DockerSession : public QObject {
    Q_OBJECT

public:
    using LoginUser = std::function<QString(const protocol::Server&)>;

    DockerSession(TerminalSession::HostKeyPrompt hostKeyPrompt, LoginUser loginUser,
        std::shared_ptr<ConnectionPool> pool, protocol::Server server, QObject* parent = nullptr);
    ~DockerSession() override;

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] bool disposed() const { return m_disposed; }

    [[nodiscard]] DockerStatus status() const { return m_status; }
    // Why the session failed, and the last failed action's notice, in the language in force.
    [[nodiscard]] std::optional<QString> failure() const;
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] const std::shared_ptr<RemoteConnection>& connection() const
    {
        return m_connection;
    }
    [[nodiscard]] const std::vector<protocol::DockerContainer>& containers() const
    {
        return m_containers;
    }
    [[nodiscard]] const std::optional<std::vector<protocol::DockerImage>>& images() const
    {
        return m_images;
    }
    [[nodiscard]] ContainerLogs* logs() const { return m_logs; }
    [[nodiscard]] bool isBusy(const protocol::DockerContainer& container) const;
    [[nodiscard]] std::optional<protocol::DockerStats> statsOf(
        const protocol::DockerContainer& container) const;
    [[nodiscard]] bool active() const { return m_active; }
    [[nodiscard]] bool refreshScheduled() const { return m_refreshTimer.isActive(); }

    void ensureStarted();
    // Connects and lists the containers; also the Retry of a failed session.
    QCoro::Task<void> start();
    // The pane reports whether it is on screen.
    void setActive(bool active);
    QCoro::Task<void> refresh();
    QCoro::Task<void> loadImages();
    // True when the backend reported success; false at once while the container is busy.
    QCoro::Task<bool> act(protocol::DockerAction action, protocol::DockerContainer container);
    void dismissError();
    void openLogs(const protocol::DockerContainer& container);
    void closeLogs();
    // Writes the container's whole log, byte for byte, to `path` (replaced only once all of
    // it is written); answers the number of bytes.
    QCoro::Task<int64_t> saveLogs(protocol::DockerContainer container, QString path);
    // The plain-text report on one container for the assistant.
    QCoro::Task<QString> analysisContext(protocol::DockerContainer container);
    void dispose();

    // For tests: the delay between refreshes and the wait for a log that is not followed.
    void setRefreshInterval(int milliseconds) { m_refreshTimer.setInterval(milliseconds); }

signals:
    void changed();

private:
    void notify();
    void schedule();
    void fail(const WordedText& text);
    void dropConnection();
    QCoro::Task<void> refreshStats();
    QCoro::Task<void> report(std::exception_ptr error);
    QCoro::Task<void> followLogs(QPointer<ContainerLogs> logs, std::string containerId);

    protocol::Server m_server;
    TerminalSession::HostKeyPrompt m_confirmHostKey;
    LoginUser m_loginUser;
    std::shared_ptr<ConnectionPool> m_pool; // Not owned.
    DockerStatus m_status = DockerStatus::connecting;
    std::optional<WordedText> m_failure;
    std::optional<WordedText> m_error;
    std::shared_ptr<RemoteConnection> m_connection;
    std::shared_ptr<RemoteDocker> m_docker;
    std::vector<protocol::DockerContainer> m_containers;
    std::map<std::string, protocol::DockerStats> m_stats;
    std::optional<std::vector<protocol::DockerImage>> m_images;
    std::set<std::string> m_busy;
    ContainerLogs* m_logs = nullptr; // Owned (child).
    QTimer m_refreshTimer;
    bool m_active = false;
    bool m_refreshing = false;
    bool m_started = false;
    bool m_disposed = false;
};

} // namespace tarnwick
