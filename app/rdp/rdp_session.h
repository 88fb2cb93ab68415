// One remote-desktop session: opens the desktop through the backend (asking about a new or
// changed certificate), keeps a copy of the remote screen and turns it into an image for the
// view, shares the clipboard as the server allows, measures latency and reconnects with a
// growing delay after a loss. GUI thread only.
#pragma once

#include "backend/remote_desktop.h"
#include "bindings/stream.h"
#include "l10n/worded_text.h"
#include "terminal/session_status.h"
#include "terminal/terminal_session.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

// The largest remote screen the session keeps a copy of, per side.
inline constexpr int kMaxDesktopSide = 8192;

class RdpSession : public QObject {
    Q_OBJECT

public:
    using HostKeyPrompt = TerminalSession::HostKeyPrompt;

    // What the session reaches outside itself; the defaults use the backend and the system
    // clipboard, tests replace them.
    struct Services {
        std::function<QCoro::Task<std::shared_ptr<RemoteDesktop>>(
            protocol::Server, int, int, uint32_t)>
            connect;
        std::function<QCoro::Task<void>(std::string, uint16_t, protocol::HostKeyInfo)> trust;
        std::function<QCoro::Task<protocol::ProbeResult>(int64_t)> probe;
        std::function<std::optional<QString>()> readClipboard;
        std::function<void(const QString&)> writeClipboard;
    };
    [[nodiscard]] static Services backendServices();

    struct StartSize {
        int width = 0;
        int height = 0;
        uint32_t scalePercent = 100;
        friend bool operator==(const StartSize&, const StartSize&) = default;
    };

    RdpSession(HostKeyPrompt confirmHostKey, protocol::Server server, QObject* parent = nullptr);
    RdpSession(HostKeyPrompt confirmHostKey, protocol::Server server, Services services,
        QObject* parent = nullptr);
    ~RdpSession() override;

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    // None until first started.
    [[nodiscard]] std::optional<SessionStatus> status() const { return m_status; }
    // Why the session failed, in the language in force.
    [[nodiscard]] std::optional<QString> failure() const;
    [[nodiscard]] std::optional<protocol::ConnectFailureKind> failureKind() const
    {
        return m_failureKind;
    }
    [[nodiscard]] const std::shared_ptr<RemoteDesktop>& desktop() const { return m_desktop; }
    [[nodiscard]] bool hasDesktop() const { return m_desktop != nullptr; }
    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    // The last decoded picture of the remote screen; null before the first.
    [[nodiscard]] const QImage& frame() const { return m_frame; }
    [[nodiscard]] std::optional<int> latency() const { return m_latency; }
    [[nodiscard]] int attempt() const { return m_attempt; }
    // The delay of the pending reconnect; none while an attempt runs.
    [[nodiscard]] std::optional<int> reconnectIn() const { return m_reconnectIn; }
    [[nodiscard]] int decodes() const { return m_decodes; }
    [[nodiscard]] bool disposed() const { return m_disposed; }

    QCoro::Task<void> start(int width, int height, uint32_t scalePercent = 100);
    // False when never started.
    bool reconnect();
    void retryNow();
    void resize(int width, int height, uint32_t scalePercent);
    void send(std::vector<protocol::DesktopInput> inputs);
    QCoro::Task<void> syncClipboard();
    virtual void dispose();

signals:
    void changed();
    void frameChanged();

private:
    QCoro::Task<void> open(bool reconnecting);
    QCoro::Task<std::shared_ptr<RemoteDesktop>> connectAccepting(StartSize size);
    void scheduleReconnect();
    void onEvent(const protocol::DesktopEvent& event);
    void blit(const protocol::DesktopEvent& event);
    void refresh();
    void closed(std::optional<QString> reason);
    void abandon();
    void tearDown();
    QCoro::Task<void> measureLatency();
    void remoteCopied(const std::string& text);
    [[nodiscard]] protocol::RdpClipboard clipboardRule() const;
    void notify();

    HostKeyPrompt m_confirmHostKey;
    protocol::Server m_server;
    Services m_services;
    std::optional<SessionStatus> m_status;
    std::optional<WordedText> m_failure;
    std::optional<protocol::ConnectFailureKind> m_failureKind;
    std::shared_ptr<RemoteDesktop> m_desktop;
    int m_width = 0;
    int m_height = 0;
    QByteArray m_pixels;
    QImage m_frame;
    bool m_decoding = false;
    bool m_redecode = false;
    int m_decodes = 0;
    std::optional<int> m_latency;
    int m_latencyFailures = 0;
    QTimer m_latencyTimer;
    QTimer m_latencyRetryTimer;
    int m_attempt = 0;
    std::optional<int> m_reconnectIn;
    QTimer m_reconnectTimer;
    std::optional<StartSize> m_lastStart;
    bindings::StreamSubscription m_subscription;
    int m_generation = 0;
    std::optional<QString> m_lastClipboard;
    bool m_disposed = false;
};

} // namespace tarnwick
