/*
 * Words the background notice of an approval and reduces the transfers, or the client names, to
 * one label for the tab strip.
 */
#include "mcp/mcp_texts.h"

#include "l10n/localization.h"

#include <algorithm>

namespace tarnwick {

QString mcpApprovalNotice(McpApprovalKind kind, const QString& client, const QString& server)
{
    const QString who = client.trimmed().isEmpty() ? tx(u"An AI tool", u"AI 工具") : client;
    const auto& l10n = currentLocalizations();
    switch (kind) {
    case McpApprovalKind::command:
        return l10n.mcpNotifyBody(who, server);
    case McpApprovalKind::upload:
    case McpApprovalKind::download:
        return l10n.mcpNotifyTransferBody(who, server);
    case McpApprovalKind::desktop:
        // The server's name stands mid-sentence in Chinese, so the text is joined from pieces
        // around it.
        return who + tx(u" wants to use the remote desktop of ", u" 请求使用 ") + server
            + tx(u"", u" 的远程桌面");
    }
    return {};
}

std::optional<QString> mcpClientLabel(
    const std::vector<McpTransferProgress>& transfers, const std::vector<QString>& activeClients)
{
    if (!transfers.empty()) {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        for (const auto& t : transfers) {
            done += t.done;
            total += t.total;
        }
        // The percentage is taken over the sums, not averaged per transfer: 30 of 100 and 50 of
        // 300 give 80 * 100 / 400 = 20. A total of 0 gives 0, and done beyond total stops at 100.
        const std::uint64_t percent
            = total == 0 ? 0 : std::min<std::uint64_t>(done * 100 / total, 100);
        return tx(u"transfer ", u"传输文件 ") + QString::number(percent) + QLatin1Char('%');
    }
    if (!activeClients.empty())
        return activeClients.front();
    return std::nullopt;
}

} // namespace tarnwick
