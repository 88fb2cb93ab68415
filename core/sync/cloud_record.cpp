/*
 * Tallies, per group, the local rows that have no cloud_items record with changed = 0. Servers and
 * credentials are counted wholly in SQL, while settings entries are read one by one and sorted by
 * settingsGroup. The sync engine's collect also asks settingsGroup which new entries may get a
 * record, so a prefix changed here affects uploads too.
 */
#include "sync/cloud_record.h"

namespace tarnwick::core {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// A forwarding list with no rule in it ("[]", blanks or nothing) is not a server's forwards.
bool hasRules(std::string_view value)
{
    for (const char c : value)
        if (c != '[' && c != ']' && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return true;
    return false;
}

} // namespace

CloudRecord::Group CloudRecord::settingsGroup(std::string_view key, std::string_view value)
{
    using U = protocol::SyncUnsynced;
    // Value "[ ]" gives nullptr, while one holding "{" counts.
    if (startsWith(key, "forwards."))
        return hasRules(value) ? &U::forwards : nullptr;
    if (startsWith(key, "notes.item."))
        return &U::notes;
    if (startsWith(key, "snippets.item."))
        return &U::scripts;
    if (startsWith(key, "files.item."))
        return &U::files;
    // The other families that sync: folders, appearance, user themes, terminal font and cursor.
    for (const std::string_view prefix :
        {"folders.", "appearance.", "theme.user.", "terminal.fontFamily", "terminal.fontSize",
            "terminal.cursorShape", "terminal.cursorBlink"})
        if (startsWith(key, prefix))
            return &U::others;
    return nullptr;
}

protocol::SyncUnsynced CloudRecord::unsynced(Database& db)
{
    protocol::SyncUnsynced counts {};
    const auto count = [&](const char* sql) {
        auto s = db.prepare(sql);
        // COUNT(*) without GROUP BY yields one row even for an empty table, so the result of step
        // needs no check.
        s.step();
        return static_cast<uint32_t>(s.integer(0));
    };
    // Server 7 looks for the key 'server.7'; a record with changed = 1 does not match, so the
    // server still counts. Rows deleted here are not counted, since the query starts from the
    // local table.
    counts.servers
        = count("SELECT COUNT(*) FROM servers s WHERE NOT EXISTS (SELECT 1 FROM "
                "cloud_items c WHERE c.local_key = 'server.' || s.id AND c.changed = 0)");
    counts.credentials
        = count("SELECT COUNT(*) FROM credentials k WHERE NOT EXISTS (SELECT 1 FROM cloud_items c "
                "WHERE c.local_key = 'credential.' || k.id AND c.changed = 0)");
    auto s = db.prepare("SELECT key, value FROM settings t WHERE NOT EXISTS (SELECT 1 FROM "
                        "cloud_items c WHERE c.local_key = t.key AND c.changed = 0)");
    while (s.step()) {
        const std::string key = s.text(0);
        const std::string value = s.text(1);
        // The group is a pointer to a member, so it picks the counter to raise.
        if (const auto group = settingsGroup(key, value))
            ++(counts.*group);
    }
    return counts;
}

} // namespace tarnwick::core
