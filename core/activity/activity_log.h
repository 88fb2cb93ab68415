// The activity log of the open profile: what the assistant and MCP tools did on servers. Entries
// are added and finished by the modules that act (add, update); readers page through them and
// watch for changes. Thread-safe.
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::core {

class ActivityLog {
public:
    // Stores a new entry (its id is ignored) and returns its id. Secrets in the subject and the
    // output are hidden by the redactor before anything is stored; output beyond its last 200
    // lines is dropped (and marked so); `redactions` is set to the marks the stored subject and
    // output hold, whatever the caller gave.
    static int64_t add(const protocol::ActivityItem& item);
    // Rewrites an existing entry, for example when a running command ends; hides and counts
    // as add does.
    static void update(const protocol::ActivityItem& item);

    // Newest first; each present filter narrows the result.
    static std::vector<protocol::ActivityItem> list(std::optional<int64_t> serverId,
        std::optional<int64_t> conversationId, std::optional<int64_t> beforeId, uint32_t limit);
    // Deletes every entry that is not running; returns how many went.
    static uint32_t clear();
    // Deletes finished entries older than the retention period.
    static uint32_t prune(int64_t nowMs);

    static uint32_t retentionDays();
    static void setRetentionDays(uint32_t days);
    static std::vector<uint32_t> retentionChoices();

    // Sends every later change to `sink` until the app stops listening.
    static void watch(Sink<protocol::ActivityChange> sink);

private:
    static void notify(const protocol::ActivityChange& change);
};

} // namespace tarnwick::core
