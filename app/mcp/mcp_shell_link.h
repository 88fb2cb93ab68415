// What the window does for the MCP service: installs the controller's hooks (host keys, the
// server's activity tab, its remote desktop), puts the oldest waiting approval before the user
// one at a time (with a system notification while the window is in the background), and gives
// the tab strip its MCP label.
#pragma once

#include "mcp/mcp_controller.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

class AppState;
class RdpSession;

class McpShellLink final : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<RdpSession*(const protocol::Server&)> openDesktop;
        // Whether the window is in front (then no notification is posted).
        std::function<bool()> windowActive;
    };

    // `context` is the widget the approval dialogs open over.
    McpShellLink(AppState& state, QWidget* context, Hooks hooks);
    ~McpShellLink() override;

    // The tab strip's MCP label: transfers, else the most recent active client.
    [[nodiscard]] std::optional<QString> stripLabel() const;
    // The id of the approval on screen, if any.
    [[nodiscard]] const std::optional<QString>& shownApproval() const { return m_shown; }

signals:
    // An approval dialog has been opened (after its notification, if any).
    void approvalShown(const QString& id);

private:
    void onChanged();
    QCoro::Task<void> showNext();

    QPointer<McpController> m_mcp;
    QPointer<QWidget> m_context;
    Hooks m_hooks;
    std::optional<QString> m_shown;
};

} // namespace tarnwick
