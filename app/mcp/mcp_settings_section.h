// The MCP category of the settings window: the service switch and its state, the local-network
// exposure, the last refused client, running transfers, the tokens with their live status, and
// whether the activity log opens when a tool connects. It keeps no state of its own: it reads
// the controller, calls its operations, and opens the editor and configuration dialogs.
#pragma once

#include "platform/system_authentication.h"
#include "mcp/mcp_controller.h"
#include "settings/settings_section.h"

#include <QPointer>

#include <functional>

namespace tarnwick {

// The texts the section builds from the controller's records.
[[nodiscard]] QString mcpScopeText(const protocol::McpTokenInfo& token);
[[nodiscard]] QString mcpRefusalText(const McpRefusal& refusal, const QDateTime& now);
// Refused clients joined as a sentence names them; `more`: others besides them.
[[nodiscard]] QString mcpClientList(const QStringList& clients, bool more);
enum class McpStatusInk { muted, warning, success };
struct McpTokenStatus {
    QString text;
    McpStatusInk ink = McpStatusInk::muted;
};
[[nodiscard]] McpTokenStatus mcpTokenStatus(
    const protocol::McpTokenInfo& token, const McpController& controller, const QDateTime& now);

class AiReviewStatusBuilder;

class McpSettingsSection final : public SettingsSection {
    Q_OBJECT

public:
    struct Inputs {
        QPointer<McpController> controller;
        std::function<std::vector<protocol::Server>()> servers;
        // Opens the activity log of all servers and shows it.
        std::function<void()> openActivity;
        // Confirms the user before a stored secret is read; the system's polkit by default.
        std::function<QCoro::Task<AuthOutcome>(QString)> authenticate;
    };

    explicit McpSettingsSection(Inputs inputs, QWidget* parent = nullptr);

    void refresh() override;

    // The section's operations (also what its controls run).
    QCoro::Task<void> toggle(bool on);
    QCoro::Task<void> changePort();
    QCoro::Task<void> toggleLan(bool on);
    QCoro::Task<void> pauseAll();
    QCoro::Task<void> newToken();
    QCoro::Task<void> editToken(protocol::McpTokenInfo token);
    QCoro::Task<void> deleteToken(protocol::McpTokenInfo token);
    // The token's client configuration; without a secret it reads the stored one, and only
    // after the system confirmed the user.
    QCoro::Task<void> showConfig(
        protocol::McpTokenInfo token, std::optional<QString> secret = std::nullopt);

private:
    void queueRebuild();
    void rebuild();
    // Keeps a review-status builder while a token uses the review mode.
    void keepReviewStatus();
    QWidget* tokensWithReviewStatus();
    QWidget* serviceCard();
    QWidget* lanCard();
    QWidget* refusalBanner();
    QWidget* transfersCard();
    QWidget* tokensCard();
    QWidget* tokenRow(const protocol::McpTokenInfo& token, bool first);
    QWidget* openActivityCard();

    Inputs m_in;
    QWidget* m_cards = nullptr; // Child: the column rebuilt on every change.
    bool m_rebuildQueued = false;
    // Child while a token uses the review mode; it polls the status, the cards show it.
    AiReviewStatusBuilder* m_review = nullptr;
    std::optional<protocol::AiReviewStatus> m_reviewShown; // What the cards were built with.
    // Why the last "View config" of a token showed nothing, under that token's row.
    // A token's row's failure, worded when shown.
    std::optional<std::pair<int64_t, WordedText>> m_configError;
};

} // namespace tarnwick
