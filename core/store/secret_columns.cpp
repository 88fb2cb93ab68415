/*
 * Moves the three secrets of a server or credential between clear text and their sealed columns.
 * Saving takes two steps: seal turns the secrets into column updates without touching the
 * database, then write applies them to one row. read goes the other way through the vault, while
 * any looks only at whether columns are NULL. All statements come from sqlFor, which picks the set
 * for the owner's table.
 */
#include "store/secret_columns.h"

namespace tarnwick::core {

namespace {

// Statement texts per owner table; the table name is never assembled from data.
struct Sql {
    const char* password;
    const char* privateKey;
    const char* passphrase;
    // Selects in the order password, private_key, passphrase; SecretColumns::read takes them by
    // index 0, 1 and 2.
    const char* read;
    const char* any;
};

const Sql& sqlFor(SecretOwner owner)
{
    static const Sql servers{
        "UPDATE servers SET password = ?1 WHERE id = ?2",
        "UPDATE servers SET private_key = ?1 WHERE id = ?2",
        "UPDATE servers SET passphrase = ?1 WHERE id = ?2",
        "SELECT password, private_key, passphrase FROM servers WHERE id = ?1",
        "SELECT password IS NOT NULL OR private_key IS NOT NULL OR passphrase IS NOT NULL "
        "FROM servers WHERE id = ?1"};
    static const Sql credentials{
        "UPDATE credentials SET password = ?1 WHERE id = ?2",
        "UPDATE credentials SET private_key = ?1 WHERE id = ?2",
        "UPDATE credentials SET passphrase = ?1 WHERE id = ?2",
        "SELECT password, private_key, passphrase FROM credentials WHERE id = ?1",
        "SELECT password IS NOT NULL OR private_key IS NOT NULL OR passphrase IS NOT NULL "
        "FROM credentials WHERE id = ?1"};
    return owner == SecretOwner::server ? servers : credentials;
}

}  // namespace

SecretUpdates SecretColumns::seal(const Vault& vault, const protocol::Credentials& secrets)
{
    // For a password "x", no private key and an empty passphrase, this gives a sealed blob, "keep"
    // and "set to NULL".
    return {secretUpdate(vault, secrets.password), secretUpdate(vault, secrets.privateKey),
            secretUpdate(vault, secrets.passphrase)};
}

void SecretColumns::write(Database& db, SecretOwner owner, int64_t id, const SecretUpdates& updates)
{
    const auto& sql = sqlFor(owner);
    const std::pair<const char*, const SecretUpdate*> columns[] = {
        {sql.password, &updates.password},
        {sql.privateKey, &updates.privateKey},
        {sql.passphrase, &updates.passphrase}};
    for (const auto& [statement, update] : columns) {
        // The outer optional says whether the column changes at all; the inner one is the new
        // value, where empty means NULL. Testing the inner one here would make it impossible to
        // remove a secret.
        if (*update)
            db.prepare(statement).bind(1, **update).bind(2, id).run();
    }
}

std::optional<protocol::Credentials> SecretColumns::read(Database& db, const Vault& vault,
                                                         SecretOwner owner, int64_t id)
{
    auto s = db.prepare(sqlFor(owner).read);
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    // A NULL column never reaches the vault, so a row without secrets can be read while the vault
    // is locked. A stored value makes unseal throw when the vault is locked or the value does not
    // open.
    auto column = [&](int i) -> std::optional<std::string> {
        if (s.isNull(i))
            return std::nullopt;
        return vault.unseal(s.blob(i));
    };
    return protocol::Credentials{column(0), column(1), column(2)};
}

bool SecretColumns::any(Database& db, SecretOwner owner, int64_t id)
{
    auto s = db.prepare(sqlFor(owner).any);
    s.bind(1, id);
    // A missing row counts as holding no secret, unlike read, which tells the two apart.
    return s.step() && s.integer(0) != 0;
}

}  // namespace tarnwick::core
