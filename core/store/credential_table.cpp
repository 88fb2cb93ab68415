/*
 * Stores credentials as rows of the credentials table, with the secrets sealed and opened through
 * SecretColumns and the vault. Reading takes the plain columns first and then attaches the servers
 * whose credential_id points at the entry, so listings carry no secrets; these come from a
 * separate call. Saving checks the name and seals before it opens a transaction, then writes the
 * row and its secrets and reads the entry back before committing.
 */
#include "store/credential_table.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/epoch_clock.h"
#include "store/plain_text.h"
#include "store/secret_columns.h"
#include "store/server_table.h"

namespace tarnwick::core {

using protocol::SavedCredential;

namespace {

// The column order is a contract with readCredential, which reads by position: a column added in
// the middle shifts every index after it.
constexpr const char* kSelect =
    "SELECT id, name, kind, username, place, created_at FROM credentials";

SavedCredential readCredential(const Statement& s)
{
    SavedCredential c;
    c.id = s.integer(0);
    c.name = s.text(1);
    // Enums are stored by their numeric value, here and for the place, so renumbering the
    // enumerators would change the meaning of rows already saved.
    c.kind = static_cast<protocol::CredentialKind>(s.integer(2));
    c.username = s.text(3);
    c.place = static_cast<protocol::CredentialPlace>(s.integer(4));
    c.createdAt = s.integer(5);
    return c;
}

std::string notFound(int64_t id)
{
    return CoreLanguage::pick("找不到凭据 ", "Credential not found: ") + std::to_string(id);
}

void attachServers(Database& db, SavedCredential& c)
{
    // The ids are collected to the end first, so this query has no row pending while
    // ServerTable::require does its own lookups. An entry without linked servers keeps an empty
    // list.
    std::vector<int64_t> ids;
    auto s = db.prepare("SELECT id FROM servers WHERE credential_id = ?1 ORDER BY position, id");
    s.bind(1, c.id);
    while (s.step())
        ids.push_back(s.integer(0));
    for (const int64_t id : ids)
        c.servers.push_back(ServerTable::require(db, id));
}

}  // namespace

std::vector<SavedCredential> CredentialTable::list(Database& db)
{
    auto s = db.prepare(std::string(kSelect) + " ORDER BY name COLLATE NOCASE, id");
    std::vector<SavedCredential> out;
    while (s.step())
        out.push_back(readCredential(s));
    // Servers are attached once the listing query has run out, at the cost of a further query for
    // each credential.
    for (auto& c : out)
        attachServers(db, c);
    return out;
}

std::optional<SavedCredential> CredentialTable::find(Database& db, int64_t id)
{
    auto s = db.prepare(std::string(kSelect) + " WHERE id = ?1");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    auto c = readCredential(s);
    attachServers(db, c);
    return c;
}

SavedCredential CredentialTable::save(Database& db, const Vault& vault,
                                      const SavedCredential& credential,
                                      const protocol::CredentialSecrets& secrets)
{
    const std::string name = trimmed(credential.name);
    if (name.empty())
        throw CoreError(CoreLanguage::pick("凭据名称不能为空", "The credential needs a name"));
    // Any kind other than key is handled as a password entry, both here and when the other kind's
    // columns are cleared below.
    const bool isKey = credential.kind == protocol::CredentialKind::key;
    // Only the secrets of the entry's kind are kept.
    const auto updates = SecretColumns::seal(
        vault, isKey ? protocol::Credentials{std::nullopt, secrets.privateKey, secrets.passphrase}
                     : protocol::Credentials{secrets.password, std::nullopt, std::nullopt});

    // From here to commit a throw rolls everything back, so a failure while writing secrets leaves
    // no new row without them and no half-changed entry.
    Transaction t(db);
    int64_t id = credential.id;
    if (id == 0) {
        auto s = db.prepare(
            "INSERT INTO credentials(name, kind, username, place, created_at) "
            "VALUES(?1, ?2, ?3, ?4, ?5)");
        s.bind(1, name)
            .bind(2, static_cast<int64_t>(credential.kind))
            .bind(3, trimmed(credential.username))
            .bind(4, static_cast<int64_t>(credential.place))
            .bind(5, epochMs())
            .run();
        id = db.lastInsertId();
    } else {
        // created_at is left out, so an edit keeps the time of creation.
        auto s = db.prepare(
            "UPDATE credentials SET name = ?1, kind = ?2, username = ?3, place = ?4 WHERE id = ?5");
        s.bind(1, name)
            .bind(2, static_cast<int64_t>(credential.kind))
            .bind(3, trimmed(credential.username))
            .bind(4, static_cast<int64_t>(credential.place))
            .bind(5, id)
            .run();
        // SQLite counts the rows the WHERE clause matched, even when the new values equal the old
        // ones, so 0 means that the id does not exist, not that nothing changed.
        if (db.changes() == 0)
            throw CoreError(notFound(id));
    }
    // Secrets of the other kind no longer belong to the entry.
    if (isKey)
        db.prepare("UPDATE credentials SET password = NULL WHERE id = ?1").bind(1, id).run();
    else
        db.prepare("UPDATE credentials SET private_key = NULL, passphrase = NULL WHERE id = ?1")
            .bind(1, id)
            .run();
    // Runs after the insert or update, because it addresses the row by id and a new entry has its
    // id only from lastInsertId.
    SecretColumns::write(db, SecretOwner::credential, id, updates);
    // Read inside the transaction, so a failure here still undoes the save. The row was written
    // just above, which is why the result is dereferenced without a check.
    auto saved = find(db, id);
    t.commit();
    return std::move(*saved);
}

void CredentialTable::remove(Database& db, int64_t id)
{
    db.prepare("DELETE FROM credentials WHERE id = ?1").bind(1, id).run();
    // The count belongs to the latest change on the connection, so it must be read before another
    // statement modifies rows.
    if (db.changes() == 0)
        throw CoreError(notFound(id));
}

protocol::CredentialSecrets CredentialTable::secrets(Database& db, const Vault& vault, int64_t id)
{
    const auto c = SecretColumns::read(db, vault, SecretOwner::credential, id);
    // An empty result means there is no such entry.
    if (!c)
        throw CoreError(notFound(id));
    return {c->password, c->privateKey, c->passphrase};
}

std::optional<int64_t> CredentialTable::linkOf(Database& db, int64_t serverId)
{
    auto s = db.prepare("SELECT credential_id FROM servers WHERE id = ?1");
    s.bind(1, serverId);
    // A missing server is an error, while a server without a credential has NULL in the column and
    // yields nullopt.
    if (!s.step())
        throw CoreError(ServerTable::notFoundMessage(serverId));
    return s.optionalInteger(0);
}

void CredentialTable::link(Database& db, int64_t serverId, std::optional<int64_t> credentialId)
{
    ServerTable::require(db, serverId);
    // Checked ahead of the update so that an unknown credential gets its own message. With nullopt
    // the check is skipped and NULL is bound, which unlinks the server.
    if (credentialId && !find(db, *credentialId))
        throw CoreError(notFound(*credentialId));
    db.prepare("UPDATE servers SET credential_id = ?1 WHERE id = ?2")
        .bind(1, credentialId)
        .bind(2, serverId)
        .run();
}

}  // namespace tarnwick::core
