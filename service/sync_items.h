// The account's synced items (servers, credentials, forwarding rules, notes, scripts, station
// catalogue entries, folders, appearance), the scope that switches each category on or off,
// the end-to-end encrypted vault's envelope, and the plan and cloud-space reads. Encrypted
// items are opaque here: the service keeps their bytes and never reads them.
#pragma once

#include "accounts.h"
#include "service_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::service {

// The sync categories, in the order the clients number them.
enum class SyncCategory { servers, forwards, snippets, notes, files, appearance, cloudSpace };

// The category an item id belongs to, or nullopt for an id no category takes.
[[nodiscard]] std::optional<SyncCategory> categoryOfItem(std::string_view id);

class SyncItems {
public:
    // Authenticators of deletions of encrypted items, by item id: the tombstone's version and
    // the client's data (base64), kept as they come.
    using Authenticators = std::map<std::string, std::pair<int64_t, std::string>>;

    SyncItems(ServiceContext& context, Accounts& accounts);

    void createSchema();
    void install(httplib::Server& server);

    // Called, after the write commits, with each station file whose catalogue entry
    // (`files.item.<id>`) a batch or a purge tombstoned, so its content goes too.
    using ContentGone = std::function<void(const std::string& accountId, const std::string& id)>;
    void setContentGone(ContentGone gone) { m_contentGone = std::move(gone); }
    // Whether the account has a live catalogue entry for the station file `id`.
    [[nodiscard]] bool namesFile(const std::string& accountId, const std::string& id);

private:
    nlohmann::json list(const Session& session, int64_t since, int64_t limit);
    nlohmann::json batch(const Session& session, const httplib::Request& request);
    nlohmann::json scope(const std::string& accountId);
    void setCategory(
        const Session& session, const httplib::Request& request, const std::string& name);
    nlohmann::json plan(const Session& session);
    nlohmann::json usage(const Session& session);

    nlohmann::json vault(const Session& session);
    void putVault(const Session& session, const httplib::Request& request);
    void rekey(const Session& session, const httplib::Request& request);
    void rekeyPart(const Session& session, const httplib::Request& request);
    void putRecovery(const Session& session, const httplib::Request& request);
    void reset(const Session& session, const httplib::Request& request);

    // The vault's epoch, or 0 without one.
    int64_t vaultEpoch(const std::string& accountId);
    // Throws vault_proof_required unless the request's X-Vault-Proof matches the vault.
    void requireProof(const std::string& accountId, const httplib::Request& request);
    // The next change sequence of the account (inside a transaction).
    int64_t nextSeq(const std::string& accountId);
    // Writes one item version (or tombstone) and keeps the cloud space's counts; inside a
    // transaction. `data` is base64.
    void writeItem(const std::string& accountId, const std::string& deviceId, const std::string& id,
        const std::string& kind, int64_t version, bool deleted, bool encrypted, int64_t epoch,
        const std::string& data, int64_t size, int64_t seq);
    // Tombstones every live item that `match` takes (inside a transaction). An encrypted item
    // whose id `given` names with the tombstone's version gets that authenticator (base64) and
    // `givenEpoch`; the others get none.
    void tombstoneWhere(const std::string& accountId, const std::string& deviceId,
        const std::function<bool(const std::string& id, bool encrypted)>& match,
        const Authenticators& given = {}, int64_t givenEpoch = 0);
    // Drops tombstones past their lifetime, moving the horizon (inside a transaction).
    void expireTombstones(const std::string& accountId);

    // The account's change sequence now.
    int64_t currentSeq(const std::string& accountId);
    // Hands every station file tombstoned after `sinceSeq` to the ContentGone callback.
    void releaseDeletedContents(const std::string& accountId, int64_t sinceSeq);

    ServiceContext& m_context;
    Accounts& m_accounts;
    ContentGone m_contentGone;
};

} // namespace tarnwick::service
