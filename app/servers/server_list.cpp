/*
 * Turns the server list into searchable groups and picks the dot and text that show a server's
 * state. indexServers prepares lowercased text and a group number per server, and
 * groupServerIndices filters that index by a query without touching the servers again.
 * groupServers does both steps and copies the matching servers out. Everything in the index is
 * tied to positions in the server vector it was built from, so a changed or reordered list needs a
 * new index.
 */
#include "servers/server_list.h"

#include "l10n/localization.h"
#include "theme/app_palette.h"

#include <QHash>

namespace tarnwick {

namespace {

QString searchText(const protocol::Server& server)
{
    return (QString::fromStdString(server.name) + u' ' + QString::fromStdString(server.host) + u' '
        + QString::fromStdString(server.group))
        .toLower();
}

} // namespace

// The needle must already be lowercase, and trimmed if outer spaces should not count; only the
// server's side is converted here.
bool serverMatches(const protocol::Server& server, const QString& needle)
{
    return needle.isEmpty() || searchText(server).contains(needle);
}

ServerSearchIndex indexServers(const std::vector<protocol::Server>& servers)
{
    ServerSearchIndex index;
    index.texts.reserve(servers.size());
    index.groupOf.reserve(servers.size());
    QHash<QString, int> groups;
    for (const protocol::Server& server : servers) {
        index.texts.push_back(searchText(server));
        const QString group = QString::fromStdString(server.group);
        auto it = groups.constFind(group);
        if (it == groups.cend()) {
            // The group's number is its coming position in groupNames, so the size has to be read
            // before the name is appended.
            it = groups.insert(group, int(index.groupNames.size()));
            index.groupNames.push_back(group);
        }
        index.groupOf.push_back(*it);
    }
    return index;
}

std::vector<ListedGroup> groupServerIndices(const ServerSearchIndex& index, const QString& query)
{
    const QString needle = query.trimmed().toLower();
    std::vector<ListedGroup> groups;
    // Maps a group number to its place in the result, -1 until a server of that group matches.
    // Groups without a match therefore never appear, and the rest are ordered by their first
    // matching server.
    std::vector<int> slotOf(index.groupNames.size(), -1);
    for (size_t i = 0; i < index.texts.size(); ++i) {
        if (!needle.isEmpty() && !index.texts[i].contains(needle))
            continue;
        int& slot = slotOf[size_t(index.groupOf[i])];
        if (slot < 0) {
            slot = int(groups.size());
            groups.push_back({index.groupOf[i], {}});
        }
        // Stores the position, not the server; groupServers uses it to look up the same vector.
        groups[size_t(slot)].members.push_back(i);
    }
    return groups;
}

ServerGroups groupServers(const std::vector<protocol::Server>& servers, const QString& query)
{
    const ServerSearchIndex index = indexServers(servers);
    ServerGroups groups;
    for (const ListedGroup& listed : groupServerIndices(index, query)) {
        std::vector<protocol::Server> members;
        members.reserve(listed.members.size());
        for (const size_t i : listed.members)
            members.push_back(servers[i]);
        groups.emplace_back(index.groupNames[size_t(listed.group)], std::move(members));
    }
    return groups;
}

// A session's status outranks any probe, and a running probe outranks the previous result.
// unresponsive matters only while connected.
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
        // An ended session says nothing about the server now, so the probe state below decides.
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
        // The limit is inclusive: 400 ms still shows as success, 401 ms as slow.
        if (*probe->latencyMs <= 400)
            return {true, palette.success(), tx(u"Reachable (%1 ms)", u"能连上(%1 ms)").arg(ms)};
        return {true, palette.warning(),
            tx(u"Reachable, but slow (%1 ms)", u"能连上,但比较慢(%1 ms)").arg(ms)};
    }
    return {true, palette.danger(),
        tx(u"Unreachable: %1", u"连不上:%1").arg(QString::fromStdString(probe->message))};
}

} // namespace tarnwick
