// One SSH terminal tab: its server, status, latency and terminal size, as the application state,
// the shell and the status bar read them.
//
// The connection work (connecting through the pool, the shell channel, reconnects, latency
// probes, the emulator) comes with the terminal pane; until then a session holds its state,
// records `start` and `dispose`, and is driven by whoever owns it. GUI thread only.
#pragma once

#include "state/session_status.h"

#include "protocol_types.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarnwick {

class ConnectionPool;

class TerminalSession : public QObject {
    Q_OBJECT

public:
    using HostKeyPrompt =
        std::function<QCoro::Task<bool>(protocol::Server, protocol::HostKeyInfo, bool)>;
    using TargetOf = std::function<QString()>;

    struct Options {
        std::optional<QString> command;
        HostKeyPrompt hostKeyPrompt;
        TargetOf targetOf;
        std::optional<QString> label;
        std::shared_ptr<ConnectionPool> pool;
        protocol::Server server;
        std::optional<QString> startInput;
    };

    explicit TerminalSession(Options options, QObject* parent = nullptr);

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server);
    [[nodiscard]] const std::optional<QString>& command() const { return m_command; }
    [[nodiscard]] const std::optional<QString>& label() const { return m_label; }
    [[nodiscard]] const std::optional<QString>& name() const { return m_name; }
    [[nodiscard]] const std::optional<QString>& startInput() const { return m_startInput; }
    [[nodiscard]] SessionStatus status() const { return m_status; }
    [[nodiscard]] std::optional<int> latency() const { return m_latency; }
    [[nodiscard]] std::optional<QDateTime> connectedAt() const { return m_connectedAt; }
    [[nodiscard]] std::optional<QDateTime> unresponsiveSince() const
    {
        return m_unresponsiveSince;
    }
    [[nodiscard]] std::optional<QString> proxyLabel() const { return m_proxyLabel; }
    [[nodiscard]] int columns() const { return m_columns; }
    [[nodiscard]] int rows() const { return m_rows; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] int startCount() const { return m_startCount; }
    // The connect target for status lines.
    [[nodiscard]] QString target() const { return m_targetOf ? m_targetOf() : QString(); }

    // The custom name, else the label, else the server's name.
    [[nodiscard]] QString title() const;
    // Trims; an empty name restores the default title.
    void rename(const QString& name);
    virtual void clearScreen() { }

    // Connects (again), from the first attempt.
    virtual void start();
    // Ends the session for good; nothing notifies afterwards.
    virtual void dispose();

    // Called with the session after a failed attempt that needs the user.
    std::function<void(TerminalSession*)> onFailure;

    // State changes, for the connection work and for tests.
    void setStatus(SessionStatus status);
    void setLatency(std::optional<int> milliseconds);
    void setConnectedAt(std::optional<QDateTime> at);
    void setUnresponsiveSince(std::optional<QDateTime> since);
    void setProxyLabel(std::optional<QString> label);
    void setSize(int columns, int rows);
    // Reports a failed attempt to `onFailure` and marks the session failed.
    void fail();

signals:
    void changed();

protected:
    void notify();

private:
    protocol::Server m_server;
    std::optional<QString> m_command;
    std::optional<QString> m_label;
    std::optional<QString> m_name;
    std::optional<QString> m_startInput;
    HostKeyPrompt m_hostKeyPrompt;
    TargetOf m_targetOf;
    std::shared_ptr<ConnectionPool> m_pool;
    SessionStatus m_status = SessionStatus::connecting;
    std::optional<int> m_latency;
    std::optional<QDateTime> m_connectedAt;
    std::optional<QDateTime> m_unresponsiveSince;
    std::optional<QString> m_proxyLabel;
    int m_columns = 80;
    int m_rows = 24;
    int m_startCount = 0;
    bool m_disposed = false;
};

} // namespace tarnwick
