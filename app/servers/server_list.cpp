#include "servers/server_list.h"

#include "l10n/localization.h"
#include "theme/app_palette.h"

namespace tarnwick {

bool serverMatches(const protocol::Server& server, const QString& needle)
{
    if (needle.isEmpty())
        return true;
    const QString text = QString::fromStdString(server.name) + u' '
        + QString::fromStdString(server.host) + u' ' + QString::fromStdString(server.group);
    return text.toLower().contains(needle);
}

ServerGroups groupServers(const std::vector<protocol::Server>& servers, const QString& query)
{
    const QString needle = query.trimmed().toLower();
    ServerGroups groups;
    for (const protocol::Server& server : servers) {
        if (!serverMatches(server, needle))
            continue;
        const QString group = QString::fromStdString(server.group);
        auto it = std::find_if(
            groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
        if (it == groups.end()) {
            groups.emplace_back(group, std::vector<protocol::Server> {});
            it = std::prev(groups.end());
        }
        it->second.push_back(server);
    }
    return groups;
}

ServerDot serverDot(const AppPalette& palette, const std::optional<protocol::ProbeResult>& probe,
    bool probing, std::optional<SessionStatus> status, bool unresponsive)
{
    if (status) {
        switch (*status) {
        case SessionStatus::connected:
            if (unresponsive)
                return {true, palette.warning(), tx(u"Not responding", u"无响应")};
            return {true, palette.success(), tx(u"Connected", u"已连接")};
        case SessionStatus::connecting:
            return {true, palette.warning(), tx(u"Connecting", u"连接中")};
        case SessionStatus::reconnecting:
            return {true, palette.warning(), tx(u"Reconnecting", u"重连中")};
        case SessionStatus::failed:
            return {true, palette.danger(), tx(u"Connection failed", u"连接失败")};
        case SessionStatus::ended:
            break;
        }
    }
    if (probing)
        return {false, std::nullopt, tx(u"Checking…", u"正在检测…")};
    if (!probe)
        return {false, std::nullopt, tx(u"Not checked yet", u"还没有检测")};
    if (probe->reachable && probe->latencyMs) {
        const QString ms = QString::number(*probe->latencyMs);
        if (*probe->latencyMs <= 400)
            return {true, palette.success(), tx(u"Reachable (%1 ms)", u"能连上(%1 ms)").arg(ms)};
        return {true, palette.warning(),
            tx(u"Reachable, but slow (%1 ms)", u"能连上,但比较慢(%1 ms)").arg(ms)};
    }
    return {true, palette.danger(),
        tx(u"Unreachable: %1", u"连不上:%1").arg(QString::fromStdString(probe->message))};
}

} // namespace tarnwick
