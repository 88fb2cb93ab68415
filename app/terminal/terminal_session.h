// One SSH terminal tab: its server, the emulator's screen, the connection and shell channel
// through the shared pool, reconnects, latency probes and the status lines it writes into the
// terminal itself. The application state owns it; the shell, the tab strip, the sidebar and
// the status bar read it. GUI thread only.
//
// One connection attempt runs at a time: every attempt takes a new token, and a continuation
// whose token is no longer current gives back what it got (disconnects it) and stops.
#pragma once

#include "terminal/session_status.h"

#include "bindings/stream.h"
#include "l10n/worded_text.h"
#include "platform/model_clock.h"
#include "terminal/output_tickets.h"
#include "protocol_types.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class ConnectionPool;
class OrderedWriter;
class RemoteConnection;
class RemoteShell;
class TerminalController;
class TerminalModel;

class TerminalSession : public QObject {
    Q_OBJECT

public:
    using HostKeyPrompt
        = std::function<QCoro::Task<bool>(protocol::Server, protocol::HostKeyInfo, bool)>;
    using TargetOf = std::function<QString()>;

    // Automatic reconnect delays in seconds; the last one repeats without limit.
    static constexpr int kReconnectDelays[] = {1, 2, 5, 10, 30};
    static constexpr int kProbeIntervalMs = 5000;
    static constexpr int kReplyWaitMs = 1000;
    static constexpr int kCloseLimitMs = 2000;

    struct Options {
        std::optional<QString> command;
        HostKeyPrompt hostKeyPrompt;
        TargetOf targetOf;
        std::optional<QString> label;
        std::shared_ptr<ConnectionPool> pool;
        protocol::Server server;
        std::optional<QString> startInput;
        // The time and the timers of reconnects, probes and reply checks; the application's
        // when none.
        std::shared_ptr<ModelClock> clock;
    };

    explicit TerminalSession(Options options, QObject* parent = nullptr);
    ~TerminalSession() override;

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server);
    [[nodiscard]] const std::optional<QString>& command() const { return m_command; }
    [[nodiscard]] const std::optional<QString>& label() const { return m_label; }
    [[nodiscard]] const std::optional<QString>& name() const { return m_name; }
    [[nodiscard]] const std::optional<QString>& startInput() const { return m_startInput; }
    [[nodiscard]] SessionStatus status() const { return m_status; }
    // In the language in force: a failure kept here reads anew after a switch of language.
    [[nodiscard]] std::optional<QString> statusDetail() const;
    [[nodiscard]] std::optional<int> latency() const { return m_latency; }
    [[nodiscard]] std::optional<QDateTime> connectedAt() const { return m_connectedAt; }
    [[nodiscard]] std::optional<QDateTime> unresponsiveSince() const { return m_unresponsiveSince; }
    [[nodiscard]] std::optional<protocol::ConnectFailureKind> lastFailureKind() const
    {
        return m_lastFailureKind;
    }
    // The last attempt ended because the server's host key was not trusted (its question was
    // declined); cleared by the next attempt.
    [[nodiscard]] bool hostKeyDeclined() const { return m_hostKeyDeclined; }
    // The route (proxy or jump hosts) of the live connection; between connections, while the
    // session connects again, the route its last connection took. None for a direct one and
    // before the first connection.
    [[nodiscard]] std::optional<QString> proxyLabel() const;
    [[nodiscard]] int columns() const;
    [[nodiscard]] int rows() const;
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] int startCount() const { return m_startCount; }
    [[nodiscard]] int attempt() const { return m_attempt; }
    [[nodiscard]] bool connected() const { return m_shell != nullptr; }
    // The connect target for status lines.
    [[nodiscard]] QString target() const { return m_targetOf ? m_targetOf() : QString(); }
    // The probe's time limit in ms: 8 times the last ping, 2 to 5 s; 5 s before any ping.
    [[nodiscard]] int probeTimeout() const;
    // The same for a last ping of `lastPingMs` (none before any ping).
    [[nodiscard]] static int probeTimeoutFor(std::optional<int64_t> lastPingMs);

    [[nodiscard]] TerminalModel& terminal() const { return *m_terminal; }
    [[nodiscard]] TerminalController& controller() const { return *m_controller; }

    // The custom name, else the label, else the server's name.
    [[nodiscard]] QString title() const;
    // Trims; an empty name restores the default title.
    void rename(const QString& name);
    [[nodiscard]] std::optional<QString> selectedText() const;
    virtual void clearScreen();

    // Connects (again), from the first attempt.
    virtual void start();
    // Ends the session for good; nothing notifies afterwards.
    virtual void dispose();
    // Text typed, pasted or injected for the shell (also the terminal's key output).
    void sendInput(const QString& text);

    // Called with the session after a failed attempt that needs the user.
    std::function<void(TerminalSession*)> onFailure;

    // State changes for views and tests that stand in for the connection work.
    void setStatus(SessionStatus status);
    void setLatency(std::optional<int> milliseconds);
    void setConnectedAt(std::optional<QDateTime> at);
    void setUnresponsiveSince(std::optional<QDateTime> since);
    void setProxyLabel(std::optional<QString> label);
    void setSize(int columns, int rows);
    // Reports a failed attempt to `onFailure` and marks the session failed.
    void fail();

    // A status line as the session writes it into the terminal (for tests and the local
    // terminal): fresh line, "* " and the text in one colour; outside text made inert.
    [[nodiscard]] static QByteArray noteBytes(const QString& text, int colour, bool midLine);
    // Replaces C0 controls, DEL and C1 controls with U+FFFD.
    [[nodiscard]] static QString inert(const QString& text);

signals:
    void changed();

protected:
    void notify();

private:
    enum class NoteKind { progress = 36, warning = 33, failure = 31 };

    QCoro::Task<void> connectAttempt(bool reconnect);
    void handleConnectError(std::exception_ptr error, bool reconnect);
    void scheduleReconnect();
    void showRetryLine(const QString& text);
    void clearRetryLine();
    void note(const QString& text, NoteKind kind);
    void hintReconnect();
    void setStatusDetail(SessionStatus status, std::optional<WordedText> detail = std::nullopt);
    void clearNotesOnFirstConnect();
    void forgetCursorRequest();
    void listen();
    void onOutput(const QByteArray& bytes, bindings::StreamTicket ticket);
    void onShellClosed(std::optional<uint32_t> exitCode);
    void watchForReply();
    void startPinging();
    void stopPinging();
    QCoro::Task<void> probe();
    void markUnresponsive();
    void markResponsive();
    void abandon();
    void resizeNow(int columns, int rows);
    QCoro::Task<void> teardown();
    void writeRaw(const QByteArray& bytes);

    protocol::Server m_server;
    std::optional<QString> m_command;
    std::optional<QString> m_label;
    std::optional<QString> m_name;
    std::optional<QString> m_startInput;
    bool m_startInputSent = false;
    HostKeyPrompt m_hostKeyPrompt;
    TargetOf m_targetOf;
    std::shared_ptr<ConnectionPool> m_pool;
    TerminalModel* m_terminal; // Owned (child).
    TerminalController* m_controller; // Owned (child).
    OrderedWriter* m_writer; // Owned (child).
    SessionStatus m_status = SessionStatus::connecting;
    std::optional<WordedText> m_statusDetail;
    std::optional<int> m_latency;
    std::optional<int64_t> m_lastPingMs;
    std::optional<QDateTime> m_connectedAt;
    std::optional<QDateTime> m_unresponsiveSince;
    std::optional<QString> m_proxyLabel;
    std::optional<protocol::ConnectFailureKind> m_lastFailureKind;
    bool m_hostKeyDeclined = false;
    std::shared_ptr<RemoteConnection> m_connection;
    std::shared_ptr<RemoteShell> m_shell;
    bindings::StreamSubscription m_subscription;
    OutputTickets m_tickets; // Released as the terminal parses.
    std::shared_ptr<ModelClock> m_clock;
    std::unique_ptr<ModelTimer> m_reconnectTimer; // Pending automatic reconnect.
    std::unique_ptr<ModelTimer> m_probeTimer; // Probe every 5 s.
    std::unique_ptr<ModelTimer> m_replyTimer; // Pending check for a reply after input.
    std::optional<std::pair<int, int>> m_lastSize;
    uint64_t m_attemptToken = 0;
    int m_attempt = 0;
    int m_startCount = 0;
    int m_outputCount = 0;
    int m_replyCount = 0;
    bool m_probing = false;
    bool m_retryLineShown = false;
    bool m_hadOutput = false;
    bool m_disposed = false;
};

} // namespace tarnwick
