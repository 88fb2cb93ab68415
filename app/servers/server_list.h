// What the server sidebar lists and how a server's state reads at a glance. Pure functions.
#pragma once

#include "terminal/session_status.h"

#include "protocol_types.h"

#include <QColor>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

class AppPalette;

// Groups in the order of their first listed server; group texts exactly as stored.
using ServerGroups = std::vector<std::pair<QString, std::vector<protocol::Server>>>;

// The servers whose "name host group" text holds the trimmed, lower-cased query, by group.
[[nodiscard]] ServerGroups groupServers(
    const std::vector<protocol::Server>& servers, const QString& query);
// Whether a server passes the sidebar's search (the server picker uses the same rule).
[[nodiscard]] bool serverMatches(const protocol::Server& server, const QString& needle);

// What the search reads of a list of servers, worked out once for the list so that each
// keystroke only compares: every server's lower-cased "name host group" text, and the index of
// its group among the distinct group texts.
struct ServerSearchIndex {
    std::vector<QString> texts;
    std::vector<int> groupOf;
    std::vector<QString> groupNames;
};
[[nodiscard]] ServerSearchIndex indexServers(const std::vector<protocol::Server>& servers);

// groupServers over an index: each listed group's index in `groupNames`, with the indices of
// its listed servers, in the same order.
struct ListedGroup {
    int group = 0;
    std::vector<size_t> members;
};
[[nodiscard]] std::vector<ListedGroup> groupServerIndices(
    const ServerSearchIndex& index, const QString& query);

struct ServerDot {
    bool active = false;
    std::optional<QColor> color;
    QString tooltip;
};

// The status dot of a server: its session's status first, else its last reachability result.
// `unresponsive`: the server's active terminal is connected but not answering.
[[nodiscard]] ServerDot serverDot(const AppPalette& palette,
    const std::optional<protocol::ProbeResult>& probe, bool probing,
    std::optional<SessionStatus> status, bool unresponsive);

} // namespace tarnwick
