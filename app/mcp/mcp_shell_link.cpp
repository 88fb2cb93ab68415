/*
 * Ties the MCP controller to the window. The constructor fills the controller's three callbacks
 * and the destructor empties them, so they last no longer than this link. A change in the
 * controller leads to onChanged, which starts showNext if nothing is on screen; showNext opens a
 * dialog for the front of the pending list, waits for it to close and calls onChanged again. The
 * queue thus drains one dialog at a time, with m_shown as the gate.
 */
#include "mcp/mcp_shell_link.h"

#include "state/activity_tabs.h"
#include "mcp/mcp_approval_dialog.h"
#include "mcp/mcp_native.h"
#include "mcp/mcp_texts.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "widgets/app_dialog.h"
#include "widgets/route_result.h"

#include <QGuiApplication>
#include <QWidget>

namespace tarnwick {

McpShellLink::McpShellLink(AppState& state, QWidget* context, Hooks hooks)
    : QObject(context)
    , m_mcp(&state.mcp())
    , m_context(context)
    , m_hooks(std::move(hooks))
{
    QPointer<AppState> owner(&state);
    m_mcp->onConfirmHostKey = [owner](protocol::Server server, protocol::HostKeyInfo key,
                                  bool changed) -> QCoro::Task<bool> {
        if (!owner || !owner->sessions().confirmHostKey)
            co_return false;
        // Copied into the coroutine, so the callable outlives the wait even if the registry's own
        // is replaced meanwhile.
        const auto confirm = owner->sessions().confirmHostKey;
        co_return co_await confirm(std::move(server), std::move(key), changed);
    };
    m_mcp->onOpenActivity = [owner](const protocol::Server& server) {
        if (owner)
            owner->sessions().activityTabs().open(ActivityScope {server.id, std::nullopt});
    };
    m_mcp->onOpenDesktop = [open = m_hooks.openDesktop](const protocol::Server& server) {
        return open ? open(server) : nullptr;
    };
    connect(m_mcp, &McpController::changed, this, &McpShellLink::onChanged);
    // Picks up approvals that were waiting before the signal was connected.
    onChanged();
}

McpShellLink::~McpShellLink()
{
    if (m_mcp) {
        m_mcp->onConfirmHostKey = {};
        m_mcp->onOpenActivity = {};
        m_mcp->onOpenDesktop = {};
    }
}

std::optional<QString> McpShellLink::stripLabel() const
{
    if (!m_mcp)
        return std::nullopt;
    std::vector<McpTransferProgress> transfers;
    // Negative counts become 0 first; cast directly, -1 would turn into 2^64 - 1.
    for (const auto& t : m_mcp->transfers())
        transfers.push_back({static_cast<uint64_t>(std::max<int64_t>(t.done, 0)),
            static_cast<uint64_t>(std::max<int64_t>(t.total, 0))});
    std::vector<QString> clients;
    for (const auto& [token, activity] : m_mcp->activeClients())
        clients.push_back(
            activity.client.isEmpty() ? QString::fromStdString(token.name) : activity.client);
    return mcpClientLabel(transfers, clients);
}

void McpShellLink::onChanged()
{
    if (!m_mcp || m_mcp->disposed() || m_shown || m_mcp->pending().empty())
        return;
    showNext();
}

QCoro::Task<void> McpShellLink::showNext()
{
    QPointer<McpShellLink> self(this);
    const McpApproval approval = m_mcp->pending().front();
    // Set before the first wait, so a change arriving while the dialog is open finds the gate
    // closed in onChanged.
    m_shown = approval.id;
    const bool front = m_hooks.windowActive
        ? m_hooks.windowActive()
        : QGuiApplication::applicationState() == Qt::ApplicationActive;
    QPointer<McpController> mcp = m_mcp;
    QPointer<QWidget> context = m_context;
    if (!front) {
        McpNative::notify(mcpApprovalNotice(approval.kind, approval.client, approval.server));
        McpNative::requestAttention();
    }
    if (context && mcp) {
        QPointer<AppDialog> dialog = openMcpApprovalDialog(context, mcp, approval);
        emit approvalShown(approval.id);
        co_await RouteResult(dialog);
    }
    // A dialog closed without a decision leaves its approval pending. It is refused here, or
    // onChanged below would show the same one again.
    if (mcp) {
        const auto pending = mcp->pending();
        if (std::any_of(pending.begin(), pending.end(),
                [&](const McpApproval& a) { return a.id == approval.id; }))
            mcp->decide(approval.id, false);
    }
    if (!self)
        co_return;
    m_shown.reset();
    onChanged();
}

} // namespace tarnwick
