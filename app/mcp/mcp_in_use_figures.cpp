/*
 * Narrows a server's activity to the entries of the present connection, then derives the name,
 * counts, latest command and duration from them. mcpInUseFigures relies on the newest-first order
 * that mcpEntriesSinceConnect keeps, as it takes the token and the latest command from the first
 * entry that fits.
 */
#include "mcp/mcp_in_use_figures.h"

#include "l10n/localization.h"

namespace tarnwick {

using protocol::ActivityItem;
using protocol::ActivityType;
using protocol::AiAuditDecision;

std::vector<ActivityItem> mcpEntriesSinceConnect(
    const std::vector<ActivityItem>& newestFirst, std::optional<int64_t> connectedAtMs)
{
    std::vector<ActivityItem> kept;
    for (const ActivityItem& item : newestFirst) {
        if (!item.source)
            continue;
        if (connectedAtMs && item.startedAt < *connectedAtMs)
            continue;
        kept.push_back(item);
    }
    return kept;
}

QString mcpConnectedFor(std::optional<int64_t> connectedAtMs, int64_t nowMs)
{
    // Division drops the remainder: 59999 ms is 0 minutes and 119 minutes read as 1 hour. A clock
    // behind the connection time also ends as under a minute.
    const int64_t minutes = connectedAtMs ? (nowMs - *connectedAtMs) / 60000 : 0;
    if (minutes < 1)
        return tx(u"under a minute", u"不到 1 分钟");
    if (minutes < 60)
        return QString::number(minutes) + txPlural(minutes, u" minute", u" minutes", u" 分钟");
    const int64_t hours = minutes / 60;
    return QString::number(hours) + txPlural(hours, u" hour", u" hours", u" 小时");
}

McpInUseFigures mcpInUseFigures(const std::vector<ActivityItem>& kept,
    const std::vector<protocol::McpTokenInfo>& tokens,
    const std::function<std::optional<QString>(int64_t tokenId)>& clientOf)
{
    McpInUseFigures figures;
    for (const ActivityItem& item : kept) {
        if (!item.tokenId)
            continue;
        for (const protocol::McpTokenInfo& token : tokens)
            if (token.id == *item.tokenId) {
                figures.token = token;
                break;
            }
        // Stops at the first entry that names a token even if that token is no longer listed, so
        // an older entry's token is not shown in its place.
        break;
    }
    std::optional<QString> client;
    if (figures.token && clientOf)
        client = clientOf(figures.token->id);
    if (client && !client->isEmpty())
        figures.who = *client;
    else if (figures.token)
        figures.who = QString::fromStdString(figures.token->name);
    else
        figures.who = tx(u"MCP server", u"MCP 服务");
    for (const ActivityItem& item : kept) {
        const bool refused = item.decision == AiAuditDecision::rejected;
        if (refused)
            ++figures.refused;
        // A refused connect counts as refused and an accepted one counts as nothing. Refused
        // commands leave here too, so the latest command is one that was not refused.
        if (item.type == ActivityType::connect || refused)
            continue;
        ++figures.run;
        if (!figures.latestCommand)
            figures.latestCommand = QString::fromStdString(item.text);
    }
    return figures;
}

} // namespace tarnwick
