/*
 * Gathers what a connection needs from the open profile's database: the target with its login and
 * proxy, and the host key accepted for an address. Each method takes the store's lock through
 * access() and holds it until it returns, so other users of the store cannot change rows between
 * its queries. That mutex is not recursive, so code called from here must work on the `a.db` and
 * `a.vault` it is handed; taking access() again would deadlock.
 */
#include "store/profile_server_directory.h"

#include "app/core_language.h"
#include "store/credential_table.h"
#include "store/epoch_clock.h"
#include "store/profile_store.h"
#include "store/proxy_table.h"
#include "store/secret_columns.h"
#include "store/server_table.h"

namespace tarnwick::core {

using Kind = DirectoryFailure::Kind;

ProfileServerDirectory::ProfileServerDirectory(std::shared_ptr<ProfileStore> store)
    : m_store(std::move(store))
{
}

ConnectTarget ProfileServerDirectory::resolve(int64_t serverId)
{
    auto a = m_store->access();
    auto server = ServerTable::find(a.db, serverId);
    if (!server)
        throw DirectoryFailure(Kind::NotFound, ServerTable::notFoundMessage(serverId));

    ConnectTarget target;
    target.server = *server;
    target.username = server->username;
    target.auth = server->auth;
    target.jumpServerId = ServerTable::jump(a.db, serverId);

    // Run only where a sealed value may be needed, so a server without stored secrets can still be
    // resolved while the vault is locked.
    const auto needsVault = [&] {
        if (!a.vault.isUnlocked())
            throw DirectoryFailure(Kind::VaultLocked, Vault::lockedMessage());
    };
    if (server->auth == protocol::AuthMethod::credential) {
        const auto link = CredentialTable::linkOf(a.db, serverId);
        // No link and a link to a row that is gone both end as CredentialMissing.
        const auto credential = link ? CredentialTable::find(a.db, *link) : std::nullopt;
        if (!credential)
            throw DirectoryFailure(Kind::CredentialMissing,
                                   CoreLanguage::pick("该服务器关联的凭据不存在",
                                                      "The credential this server uses is missing"));
        needsVault();
        const auto secrets = CredentialTable::secrets(a.db, a.vault, credential->id);
        target.secrets = {secrets.password, secrets.privateKey, secrets.passphrase};
        // The caller gets a concrete method here, not `credential`: kind `key` gives key login,
        // any other kind password login.
        target.auth = credential->kind == protocol::CredentialKind::key ? protocol::AuthMethod::key
                                                                         : protocol::AuthMethod::password;
        // A credential without a user name keeps the server's: "root" on the server and "" here
        // gives "root", while "deploy" here replaces it.
        if (!credential->username.empty())
            target.username = credential->username;
    } else {
        if (SecretColumns::any(a.db, SecretOwner::server, serverId))
            needsVault();
        const auto secrets = ServerTable::secrets(a.db, a.vault, serverId);
        target.secrets = {secrets.password, secrets.privateKey, secrets.passphrase};
    }
    if (auto endpoint = ProxyTable::get(a.db, serverId)) {
        std::optional<std::string> password;
        // With the vault locked, a proxy that has a user name stops the lookup, even if no
        // password is stored for it; one without a user name is passed on with no password.
        if (a.vault.isUnlocked())
            password = ProxyTable::password(a.db, a.vault, serverId);
        else if (endpoint->username)
            needsVault();
        target.proxy = ConnectProxy{*endpoint, password};
    }
    return target;
}

std::optional<KnownHostKey> ProfileServerDirectory::knownHost(const std::string& host, uint16_t port)
{
    auto a = m_store->access();
    auto s = a.db.prepare(
        "SELECT algorithm, key_text, fingerprint FROM known_hosts WHERE host = ?1 AND port = ?2");
    s.bind(1, host).bind(2, static_cast<int64_t>(port));
    // (host, port) is the table's primary key, so there is at most one row; none means no key was
    // accepted yet.
    if (!s.step())
        return std::nullopt;
    return KnownHostKey{s.text(0), s.text(1), s.text(2)};
}

void ProfileServerDirectory::trustHost(const std::string& host, uint16_t port,
                                       const KnownHostKey& key)
{
    const int64_t now = epochMs();
    auto a = m_store->access();
    // A second key for the same host and port overwrites the first, while ports 22 and 2222 of one
    // host keep separate rows.
    a.db.prepare(
            "INSERT INTO known_hosts(host, port, algorithm, key_text, fingerprint, added_at) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(host, port) DO UPDATE SET "
            "algorithm = excluded.algorithm, key_text = excluded.key_text, "
            "fingerprint = excluded.fingerprint, added_at = excluded.added_at")
        .bind(1, host)
        .bind(2, static_cast<int64_t>(port))
        .bind(3, key.algorithm)
        .bind(4, key.keyText)
        .bind(5, key.fingerprint)
        .bind(6, now)
        .run();
}

}  // namespace tarnwick::core
