// A mixed activity log for renders and timings: commands (with output, redactions, refusals,
// failures), transfers and connects of the assistant and of MCP tokens, over a few days.
#pragma once

#include "activity/activity_page.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace tarnwick::bench {

// Builds activity entries in memory and serves them in pages, so an activity page can be filled
// without a backend. sampleLog calls sampleEntry once per row, where the id picks the kind of
// entry, and memoryFeed wraps a finished vector in callbacks that answer through ready and
// readyDays. The feed shares the vector with its caller and reads it at each list call, so a
// change the caller makes to an entry shows in the next page that is fetched. Paging goes by
// position, so the vector has to stay newest first with unique ids, as sampleLog leaves it.
inline QCoro::Task<std::vector<protocol::ActivityItem>> ready(
    std::vector<protocol::ActivityItem> items)
{
    co_return items;
}

inline QCoro::Task<uint32_t> readyDays(uint32_t days)
{
    co_return days;
}

// One entry of a repeating pattern of twelve kinds, `id` counting down from the newest.
inline protocol::ActivityItem sampleEntry(int64_t id, int64_t serverId, int64_t startedAt)
{
    using namespace protocol;
    // Starts as a finished, approved command of a token. A case below sets only what differs, so a
    // new default here reaches the cases that don't touch that field.
    ActivityItem e;
    e.id = id;
    e.serverId = serverId;
    e.startedAt = startedAt;
    e.status = ActivityStatus::done;
    e.type = ActivityType::command;
    e.source = "claude-desktop";
    e.tokenId = 1;
    e.decision = AiAuditDecision::approved;
    e.durationMs = 1200 + id % 900;
    // Id 36 gives case 0 and id 35 the default, so 36 entries hold three of each kind.
    switch (id % 12) {
    case 0:
        e.text = "systemctl status nginx --no-pager";
        e.exitCode = 0;
        e.output = "● nginx.service - A high performance web server\n     Loaded: loaded\n"
                   "     Active: active (running) since Mon 2026-03-09 08:12:44 CET\n"
                   "   Main PID: 812 (nginx)";
        e.decision = AiAuditDecision::auto_;
        break;
    case 1:
        e.text = "curl -H 'Authorization: Bearer [redacted]' https://api.internal/health";
        e.exitCode = 0;
        e.output = "{\"ok\":true,\"token\":\"[redacted api key]\"}";
        e.redactions = 2;
        break;
    case 2:
        e.text = "rm -rf /var/lib/postgresql/15/main";
        e.status = ActivityStatus::failed;
        e.decision = AiAuditDecision::rejected;
        e.durationMs.reset();
        break;
    case 3:
        e.type = ActivityType::upload;
        e.text = "/etc/nginx/sites-available/app.conf";
        e.bytes = 2841;
        e.replacedFile = true;
        e.detail = "overwrite";
        // Moves the entry from the token to chat 14. Source and token are cleared together, so it
        // doesn't name two origins at once; cases 9 and 10 do the same.
        e.source.reset();
        e.tokenId.reset();
        e.conversationId = 14;
        e.decision = AiAuditDecision::aiApproved;
        break;
    case 4:
        e.text = "grep -c ERROR /var/log/app/app.log";
        e.exitCode = 2;
        e.output = "grep: /var/log/app/app.log: No such file or directory";
        e.decision = AiAuditDecision::unrestricted;
        break;
    case 5:
        e.type = ActivityType::connect;
        e.detail = "review";
        e.text = "SHA256:q4Jb8vC0m5tO3yN1aXfL9wZp2hR7kE6dU0sG1iV3cB8";
        e.decision.reset();
        e.durationMs.reset();
        break;
    case 6:
        e.type = ActivityType::download;
        e.text = "/var/backups/db-2026-03-08.sql.gz";
        e.bytes = 48'211'904;
        e.decision.reset();
        break;
    case 7:
        e.text = "apt-get upgrade -y";
        e.status = ActivityStatus::interrupted;
        e.decision = AiAuditDecision::edited;
        e.output = "Reading package lists...";
        break;
    case 8:
        e.text = "journalctl -u app --since today | tail -n 50";
        e.status = ActivityStatus::cancelled;
        e.output = std::nullopt;
        break;
    case 9:
        e.type = ActivityType::connect;
        e.source.reset();
        e.tokenId.reset();
        e.conversationId = 14;
        e.decision.reset();
        e.durationMs.reset();
        break;
    case 10:
        e.text = "df -h /";
        e.exitCode = 0;
        e.output = "Filesystem      Size  Used Avail Use% Mounted on\n"
                   "/dev/vda1        80G   61G   16G  80% /";
        e.source.reset();
        e.tokenId.reset();
        e.conversationId = 14;
        e.decision = AiAuditDecision::auto_;
        break;
    default:
        e.text = "uptime";
        e.exitCode = 0;
        e.output = "";
        e.source = "ci-bot";
        e.tokenId = 2;
        e.decision = AiAuditDecision::auto_;
        break;
    }
    return e;
}

// `count` entries, newest first, `minutesApart` back from `newest`, over the given servers.
inline std::vector<protocol::ActivityItem> sampleLog(
    int64_t count, int64_t newest, const std::vector<int64_t>& servers, int64_t minutesApart = 7)
{
    std::vector<protocol::ActivityItem> log;
    log.reserve(size_t(count));
    // Needs at least one server, as the index is taken modulo their number. With count 36 and 29
    // minutes apart, i = 1 gives id 35, the second server and a start 29 minutes before newest;
    // the last entry has id 1 and lies 1015 minutes back.
    for (int64_t i = 0; i < count; ++i)
        log.push_back(sampleEntry(
            count - i, servers[size_t(i) % servers.size()], newest - i * minutesApart * 60'000));
    return log;
}

// A feed over a log held in memory: the same paging as the backend's.
inline ActivityFeed memoryFeed(std::shared_ptr<std::vector<protocol::ActivityItem>> log)
{
    ActivityFeed feed;
    feed.list = [log](std::optional<int64_t> server, std::optional<int64_t> chat,
                    std::optional<int64_t> before, uint32_t limit) {
        std::vector<protocol::ActivityItem> page;
        // Without a cursor the page starts at the first entry. With before = 20, entries are
        // passed over up to and including id 20, so the page starts with 19; an id that isn't in
        // the log gives an empty page.
        bool past = !before;
        for (const protocol::ActivityItem& item : *log) {
            if (!past) {
                past = item.id == *before;
                continue;
            }
            // Runs after the cursor test, so a cursor entry is found even if the filter would drop
            // it.
            if ((server && item.serverId != *server) || (chat && item.conversationId != *chat))
                continue;
            // Counts matching entries only, and is tested before adding, so a limit of 0 gives an
            // empty page.
            if (page.size() == limit)
                break;
            page.push_back(item);
        }
        return ready(std::move(page));
    };
    feed.changes = [] { return bindings::Stream<protocol::ActivityChange>(); };
    feed.retentionDays = [] { return readyDays(30); };
    return feed;
}

} // namespace tarnwick::bench
