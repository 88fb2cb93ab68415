/*
 * Maps server records to rows of the servers table and back, and keeps the jump links between
 * them. Reading goes through readServer and writing through bindRecord, which must agree on the
 * column order. save checks the record, seals its secrets, then writes the row and the secrets in
 * one transaction and returns what was stored. Jump links are changed only by setJump, not by
 * save. An id without a row ends in the same "not found" error, except in find, which answers with
 * nothing.
 */
#include "store/server_table.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/secret_columns.h"

#include <set>

namespace tarnwick::core {

using protocol::Server;

namespace {

// The order is a contract with readServer, which takes columns by index: id is 0, rdp_audio is 15.
// A new column belongs at the end, or the indices there must move with it.
constexpr const char* kColumns =
    "id, name, grp, host, port, username, auth, key_name, key_source, key_added_at, rdp_domain, "
    "rdp_width, rdp_height, rdp_hidpi, rdp_clipboard, rdp_audio";

Server readServer(const Statement& s)
{
    Server out;
    out.id = s.integer(0);
    out.name = s.text(1);
    out.group = s.text(2);
    out.host = s.text(3);
    out.port = static_cast<uint16_t>(s.integer(4));
    out.username = s.text(5);
    out.auth = static_cast<protocol::AuthMethod>(s.integer(6));
    // key_name alone decides whether there is a label; the other two key columns are not looked at
    // when it is NULL.
    if (!s.isNull(7)) {
        out.keyLabel = protocol::KeyLabel{s.text(7), static_cast<protocol::KeySource>(s.integer(8)),
                                          s.integer(9)};
    }
    // Likewise rdp_domain stands for the whole group: a domain that is empty but not NULL still
    // gives options.
    if (!s.isNull(10)) {
        out.rdp = protocol::RdpOptions{s.text(10),
                                       static_cast<uint16_t>(s.integer(11)),
                                       static_cast<uint16_t>(s.integer(12)),
                                       s.integer(13) != 0,
                                       static_cast<protocol::RdpClipboard>(s.integer(14)),
                                       static_cast<protocol::RdpAudio>(s.integer(15))};
    }
    return out;
}

// Fills ?1 to ?15 for both the INSERT and the UPDATE in save. Parameter n is the column readServer
// takes at index n, since index 0 is the id. The UPDATE binds its id separately as ?16.
void bindRecord(Statement& s, const Server& server)
{
    // Only an empty name falls back to the host; a name of spaces is stored as given.
    const std::string name = server.name.empty() ? server.host : server.name;
    s.bind(1, name).bind(2, server.group).bind(3, server.host);
    s.bind(4, static_cast<int64_t>(server.port)).bind(5, server.username);
    s.bind(6, static_cast<int64_t>(server.auth));
    if (server.keyLabel) {
        s.bind(7, server.keyLabel->name)
            .bind(8, static_cast<int64_t>(server.keyLabel->source))
            .bind(9, server.keyLabel->addedAt);
    } else {
        // NULLs are bound explicitly so that an update clears a label the server had before.
        s.bindNull(7).bindNull(8).bindNull(9);
    }
    if (const auto& r = server.rdp) {
        s.bind(10, r->domain)
            .bind(11, static_cast<int64_t>(r->width))
            .bind(12, static_cast<int64_t>(r->height))
            .bind(13, static_cast<int64_t>(r->hidpi))
            .bind(14, static_cast<int64_t>(r->clipboard))
            .bind(15, static_cast<int64_t>(r->audio));
    } else {
        for (int i = 10; i <= 15; ++i)
            s.bindNull(i);
    }
}

void validate(const Server& server)
{
    // Finds nothing for an empty host and for one of only spaces and tabs. The host is just
    // tested, not trimmed.
    if (server.host.find_first_not_of(" \t") == std::string::npos)
        throw CoreError(CoreLanguage::pick("主机地址不能为空", "The host must not be empty"));
    if (server.port == 0)
        throw CoreError(CoreLanguage::pick("端口必须在 1 到 65535 之间",
                                           "The port must be between 1 and 65535"));
}

}  // namespace

CoreText ServerTable::notFoundMessage(int64_t id)
{
    return CoreLanguage::pick("找不到服务器 ", "Server not found: ") + std::to_string(id);
}

std::vector<Server> ServerTable::list(Database& db)
{
    // id settles the order of servers that share a position.
    auto s = db.prepare(std::string("SELECT ") + kColumns +
                        " FROM servers ORDER BY position, id");
    std::vector<Server> out;
    while (s.step())
        out.push_back(readServer(s));
    return out;
}

std::optional<Server> ServerTable::find(Database& db, int64_t id)
{
    auto s = db.prepare(std::string("SELECT ") + kColumns + " FROM servers WHERE id = ?1");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readServer(s);
}

Server ServerTable::require(Database& db, int64_t id)
{
    auto found = find(db, id);
    if (!found)
        throw CoreError(notFoundMessage(id));
    return std::move(*found);
}

Server ServerTable::save(Database& db, const Vault& vault, const Server& server,
                         const protocol::Credentials& secrets)
{
    validate(server);
    // Sealing first: a locked vault refuses new secrets before anything is written.
    const auto updates = SecretColumns::seal(vault, secrets);

    Transaction t(db);
    int64_t id = server.id;
    // A new server goes to the end of the list: with positions 1, 2 and 5 taken it gets 6, and the
    // first server of all gets 1.
    if (id == 0) {
        auto s = db.prepare(
            "INSERT INTO servers(name, grp, host, port, username, auth, key_name, key_source, "
            "key_added_at, rdp_domain, rdp_width, rdp_height, rdp_hidpi, rdp_clipboard, "
            "rdp_audio, position) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
            "?14, ?15, (SELECT COALESCE(MAX(position), 0) + 1 FROM servers))");
        bindRecord(s, server);
        s.run();
        // Taken right after the insert, as the secrets and the read-back below need the real id
        // instead of 0.
        id = db.lastInsertId();
    } else {
        // Leaves position, jump_id and the secret columns out, so editing a server keeps its
        // place, its jump and any secret not given anew.
        auto s = db.prepare(
            "UPDATE servers SET name = ?1, grp = ?2, host = ?3, port = ?4, username = ?5, "
            "auth = ?6, key_name = ?7, key_source = ?8, key_added_at = ?9, rdp_domain = ?10, "
            "rdp_width = ?11, rdp_height = ?12, rdp_hidpi = ?13, rdp_clipboard = ?14, "
            "rdp_audio = ?15 WHERE id = ?16");
        bindRecord(s, server);
        s.bind(16, id).run();
        // Must directly follow the UPDATE, because the secret writes below change the count.
        // SQLite counts matched rows even when their values stay the same, so 0 means that the id
        // does not exist.
        if (db.changes() == 0)
            throw CoreError(notFoundMessage(id));
    }
    SecretColumns::write(db, SecretOwner::server, id, updates);
    // Read back so the caller gets the record as stored, with its new id and with the host as name
    // where none was given.
    auto saved = require(db, id);
    t.commit();
    return saved;
}

void ServerTable::remove(Database& db, int64_t id)
{
    db.prepare("DELETE FROM servers WHERE id = ?1").bind(1, id).run();
    if (db.changes() == 0)
        throw CoreError(notFoundMessage(id));
}

std::optional<int64_t> ServerTable::jump(Database& db, int64_t id)
{
    auto s = db.prepare("SELECT jump_id FROM servers WHERE id = ?1");
    s.bind(1, id);
    // Separates an unknown server, which is an error, from a server without a jump, which gives
    // nothing.
    if (!s.step())
        throw CoreError(notFoundMessage(id));
    return s.optionalInteger(0);
}

void ServerTable::setJump(Database& db, int64_t id, std::optional<int64_t> jumpId)
{
    // The UPDATE at the end does not check that it matched a row, so an unknown id has to be
    // caught here.
    require(db, id);
    if (jumpId) {
        require(db, *jumpId);
        // Follows the chain from the proposed jump, starting with the server itself as seen. If 2
        // jumps through 3, setting 3 to jump through 2 visits 2, then meets 3 again and is
        // refused; setting 1 to jump through 2 visits 2 and 3 and ends. A server naming itself
        // fails at the first hop. The set also stops the walk on a loop that does not include the
        // server.
        std::set<int64_t> seen{id};
        for (std::optional<int64_t> hop = jumpId; hop; hop = jump(db, *hop)) {
            if (!seen.insert(*hop).second)
                throw CoreError(CoreLanguage::pick("跳板机不能形成循环",
                                                   "Jump servers must not form a loop"));
        }
    }
    // Without a jumpId the checks above are skipped and the link is cleared.
    db.prepare("UPDATE servers SET jump_id = ?1 WHERE id = ?2").bind(1, jumpId).bind(2, id).run();
}

protocol::Credentials ServerTable::secrets(Database& db, const Vault& vault, int64_t id)
{
    // Nothing comes back only for a missing row; a locked vault or a damaged value throws from
    // within the read.
    auto secrets = SecretColumns::read(db, vault, SecretOwner::server, id);
    if (!secrets)
        throw CoreError(notFoundMessage(id));
    return std::move(*secrets);
}

}  // namespace tarnwick::core
