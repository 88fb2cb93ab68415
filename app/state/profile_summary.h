// What a profile holds, in seven counts: servers, credentials, servers with port-forward rules,
// notes, scripts, station files, other items. Used to ask whether to merge the local profile
// into an account at sign-in.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

namespace tarnwick::protocol {
struct SyncUnsynced;
}

namespace tarnwick {

struct ProfileSummary {
    uint32_t servers = 0;
    uint32_t credentials = 0;
    uint32_t forwards = 0;
    uint32_t notes = 0;
    uint32_t scripts = 0;
    uint32_t files = 0;
    uint32_t others = 0;
    // Some of it was kept from an account deleted since, not added while signed out.
    bool kept = false;

    [[nodiscard]] static ProfileSummary ofUnsynced(const protocol::SyncUnsynced& unsynced);
    [[nodiscard]] bool isNotEmpty() const;
    // The non-zero counts in field order, in the language in force: "2 servers, 1 note" /
    // "2 台服务器、1 篇笔记".
    [[nodiscard]] QString describe() const;
    // How many things `describe` names, for the verb after it: 1 for "1 note" alone, more for
    // several kinds or for forwarding rules, which are never one.
    [[nodiscard]] qint64 nounCount() const;
    bool operator==(const ProfileSummary&) const = default;
};

} // namespace tarnwick
