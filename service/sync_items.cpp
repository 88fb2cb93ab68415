/*
 * Keeps each account's synchronised items, its category scope and the envelope of its encryption
 * vault, and serves them over HTTP. Every write to an item gives it a new version and the
 * account's next change sequence; devices pull what lies above the sequence they last saw, and
 * push changes that name the version they started from. Deletions stay as tombstones until they
 * expire, which moves a horizon that older devices must restart from. The vault's epoch ties
 * encrypted items to the current key, and rekey or reset advances it in the same transaction as
 * the items. Space accounting follows each stored byte.
 */
#include "sync_items.h"

#include "cloud_space.h"
#include "http_json.h"
#include "plans.h"
#include "secrets.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>

namespace tarnwick::service {

namespace {

// In seconds, like the times it is subtracted from: 180 days are 15,552,000 seconds. A device that
// stays away longer may have to pull everything again.
constexpr int64_t kTombstoneLifetime = 180 * 24 * 3600;
constexpr size_t kMaxChanges = 500;
constexpr int64_t kPageMax = 500;
// 8 MiB, or 8,388,608 bytes, measured in list on the base64 text and not on the decoded bytes.
constexpr size_t kPageBytes = 8 * 1024 * 1024;
constexpr size_t kMaxIdBytes = 512;

// The position of a name is both its bit in scopes.off and the number cast to SyncCategory, so the
// order must match that enum. Changing it would also change the meaning of stored rows: "notes" at
// index 3 is bit value 8.
constexpr std::array<const char*, 7> kCategoryNames
    = {"servers", "forwards", "snippets", "notes", "files", "appearance", "cloudSpace"};

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The cloud-space kind an item counts in, and whether it counts as one item (a station
// catalogue entry adds its bytes only: its file's content is the file that counts). Every item
// counts somewhere: what is not a note, script, folder or station file is `other`.
std::pair<SpaceKind, int64_t> spaceOf(std::string_view id)
{
    if (startsWith(id, "notes.item."))
        return {SpaceKind::notes, 1};
    if (startsWith(id, "snippets.item."))
        return {SpaceKind::scripts, 1};
    if (startsWith(id, "folders."))
        return {SpaceKind::folders, 1};
    if (startsWith(id, "files.item."))
        return {SpaceKind::files, 0};
    return {SpaceKind::other, 1};
}

// Credentials are covered too, since categoryOfItem files them under servers.
bool encryptedCategory(SyncCategory category)
{
    return category == SyncCategory::servers || category == SyncCategory::forwards;
}

// The buffer is an upper bound: 8 characters get 9 bytes of room for at most 6 decoded ones, and
// length then cuts it down. With no end pointer passed, libsodium fails on trailing characters it
// cannot decode, and this variant expects padding. Empty text decodes to an empty string, not to
// nullopt, so callers that need content must check the size.
std::optional<std::string> decodeBase64(std::string_view text)
{
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
            text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// Control characters are refused while bytes from 0x80 up pass, so UTF-8 ids work. The last test
// demands a known prefix, which is what lets later code dereference categoryOfItem without
// checking.
bool validId(const std::string& id)
{
    if (id.empty() || id.size() > kMaxIdBytes)
        return false;
    for (const unsigned char c : id)
        if (c < 0x20 || c == 0x7f)
            return false;
    return categoryOfItem(id).has_value();
}

// Returns a reference into the object, or to one shared null when the name is absent or the value
// is not an object. The reference lives only as long as the object, so callers keep the parsed
// body in a local of their own.
const nlohmann::json& member(const nlohmann::json& object, const char* name)
{
    static const nlohmann::json none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// The member is required: absent reads as null, which is no integer. A fraction such as 2.0 is
// refused as well, and an unsigned value above the int64_t range turns negative in the conversion
// and fails the same test.
int64_t integerMember(const nlohmann::json& object, const char* name)
{
    const auto& value = member(object, name);
    if (!value.is_number_integer() || value.get<int64_t>() < 0)
        throw ApiError("invalid_request", std::string("\"") + name + "\" must be a number ≥ 0.");
    return value.get<int64_t>();
}

// Absent and null both mean false; 0, 1 or a quoted "true" are refused rather than converted.
bool boolMember(const nlohmann::json& object, const char* name)
{
    const auto& value = member(object, name);
    if (value.is_null())
        return false;
    if (!value.is_boolean())
        throw ApiError("invalid_request", std::string("\"") + name + "\" must be true or false.");
    return value.get<bool>();
}

// An envelope as a client makes it: an object with its epoch and a verifier of 32 bytes.
void checkEnvelope(const nlohmann::json& envelope, int64_t epoch)
{
    // Tying the envelope to the epoch the caller expects keeps the epoch column and the epoch
    // inside the stored JSON equal.
    if (!envelope.is_object() || integerMember(envelope, "epoch") != epoch)
        throw ApiError("invalid_request", "The envelope is not of epoch " + std::to_string(epoch));
    const auto& verifier = member(envelope, "auth_verifier");
    // The verifier must be as long as the 32-byte hash that requireProof compares with it; with
    // any other length no proof could match.
    const auto bytes
        = verifier.is_string() ? decodeBase64(verifier.get<std::string>()) : std::nullopt;
    if (!bytes || bytes->size() != 32)
        throw ApiError("invalid_request", "The envelope's verifier is not 32 bytes.");
    // Only the presence of these objects is checked. Their contents are for the clients and are
    // stored as they come.
    for (const char* box : {"password_box", "recovery_box", "kdf", "recovery_kdf"})
        if (!member(envelope, box).is_object())
            throw ApiError("invalid_request", std::string("The envelope has no ") + box + ".");
    if (envelope.dump().size() > 64 * 1024)
        throw ApiError("invalid_request", "The envelope is too large.");
}

// The "tombstones" member of a rekey or a reset: deletions of encrypted items with the
// client's authenticators, by id. Absent means none.
SyncItems::Authenticators readAuthenticators(const nlohmann::json& body)
{
    SyncItems::Authenticators out;
    const auto& list = member(body, "tombstones");
    if (list.is_null())
        return out;
    if (!list.is_array())
        throw ApiError("invalid_request", "\"tombstones\" must be a list.");
    for (const auto& entry : list) {
        if (!entry.is_object())
            throw ApiError("invalid_request", "A tombstone must be an object.");
        const std::string id = stringMember(entry, "id", kMaxIdBytes);
        const auto category = categoryOfItem(id);
        // An id of no known category is refused here too, so the entries that come out belong to
        // servers, credentials or forwards.
        if (!category || !encryptedCategory(*category))
            throw ApiError(
                "invalid_request", "Only encrypted items have authenticated tombstones.");
        const std::string data = stringMember(entry, "data", 64 * 1024);
        if (!decodeBase64(data))
            throw ApiError("invalid_request", "\"data\" is not base64.");
        // The id is the key, so a second entry could only be dropped silently or contradict the
        // first; it is refused instead. The version stored is that of the tombstone itself, one
        // above the live item it deletes.
        if (!out.emplace(id, std::pair {integerMember(entry, "version"), data}).second)
            throw ApiError("invalid_request", "A tombstone comes twice.");
    }
    return out;
}

} // namespace

// Maps an id to its category by prefix, nullopt when none fits. The bare "folders." test must stay
// last: "folders.notes.x" belongs to notes, and only folders outside the three named areas fall
// through to cloudSpace.
std::optional<SyncCategory> categoryOfItem(std::string_view id)
{
    if (startsWith(id, "server.") || startsWith(id, "credential."))
        return SyncCategory::servers;
    if (startsWith(id, "forwards."))
        return SyncCategory::forwards;
    if (startsWith(id, "snippets.item.") || startsWith(id, "folders.snippets."))
        return SyncCategory::snippets;
    if (startsWith(id, "notes.item.") || startsWith(id, "folders.notes."))
        return SyncCategory::notes;
    if (startsWith(id, "files.item.") || startsWith(id, "folders.files."))
        return SyncCategory::files;
    if (startsWith(id, "appearance."))
        return SyncCategory::appearance;
    if (startsWith(id, "folders."))
        return SyncCategory::cloudSpace;
    return std::nullopt;
}

SyncItems::SyncItems(ServiceContext& context, Accounts& accounts)
    : m_context(context)
    , m_accounts(accounts)
{
}

// Each statement does nothing when its table or index exists, so this can run at every start. The
// queries of this class also use the accounts and vaults tables, which must exist by the time
// requests come in.
void SyncItems::createSchema()
{
    auto& db = *m_context.db;
    // `data` is the client's base64; `size` the bytes it stands for.
    db.execute("CREATE TABLE IF NOT EXISTS items (account_id TEXT NOT NULL, id TEXT NOT NULL, "
               "kind TEXT NOT NULL, category BIGINT NOT NULL, version BIGINT NOT NULL, seq BIGINT "
               "NOT NULL, deleted BIGINT NOT NULL, encrypted BIGINT NOT NULL, epoch BIGINT NOT "
               "NULL, data TEXT NOT NULL, size BIGINT NOT NULL, updated_at BIGINT NOT NULL, "
               "device_id TEXT NOT NULL, PRIMARY KEY (account_id, id))");
    // Serves the pull in list, which selects by account and walks upwards in seq.
    db.execute("CREATE INDEX IF NOT EXISTS items_by_seq ON items (account_id, seq)");
    // Per account: the last change sequence given and the horizon (the highest sequence whose
    // tombstone is gone; a pull from before it must start again).
    db.execute("CREATE TABLE IF NOT EXISTS item_seqs (account_id TEXT PRIMARY KEY, seq BIGINT NOT "
               "NULL, horizon BIGINT NOT NULL)");
    // The scope: one bit per category, set when the category is off.
    db.execute("CREATE TABLE IF NOT EXISTS scopes (account_id TEXT PRIMARY KEY, off BIGINT NOT "
               "NULL)");
    // Items of a rekey too large for one body, sent ahead of it under the rekey's id; one rekey
    // per account at a time. They take effect only with the rekey itself.
    db.execute("CREATE TABLE IF NOT EXISTS rekey_parts (account_id TEXT NOT NULL, rekey_id TEXT "
               "NOT NULL, item_id TEXT NOT NULL, kind TEXT NOT NULL, base_version BIGINT NOT NULL, "
               "data TEXT NOT NULL, size BIGINT NOT NULL, PRIMARY KEY (account_id, item_id))");
}

// 0 stands for an account without a vault. Real epochs start at 1 with putVault, so 0 never equals
// the epoch of a stored vault.
int64_t SyncItems::vaultEpoch(const std::string& accountId)
{
    const auto row
        = m_context.db->queryOne("SELECT epoch FROM vaults WHERE account_id = ?", {accountId});
    return row ? integer((*row)[0]) : 0;
}

// Checks that the caller knows the secret behind the vault: the X-Vault-Proof header carries 32
// bytes in base64, and their 32-byte BLAKE2b hash must equal the verifier in the stored envelope.
// The service stores the hash, not the proof. Throws no_vault without a vault and
// vault_proof_required for any other failure.
void SyncItems::requireProof(const std::string& accountId, const httplib::Request& request)
{
    const auto row
        = m_context.db->queryOne("SELECT envelope FROM vaults WHERE account_id = ?", {accountId});
    if (!row)
        throw ApiError("no_vault");
    // Parsing without exceptions yields a discarded value on bad JSON. member then finds nothing
    // in it, and the request ends as vault_proof_required below.
    const auto envelope = nlohmann::json::parse(text((*row)[0]), nullptr, false);
    const auto& verifier = member(envelope, "auth_verifier");
    const auto expected
        = verifier.is_string() ? decodeBase64(verifier.get<std::string>()) : std::nullopt;
    // A missing header reads as empty text, which decodes to zero bytes and fails the length test.
    const auto proof = decodeBase64(request.get_header_value("X-Vault-Proof"));
    if (!expected || !proof || proof->size() != 32)
        throw ApiError("vault_proof_required");
    std::array<unsigned char, 32> hash {};
    crypto_generichash(hash.data(), hash.size(),
        reinterpret_cast<const unsigned char*>(proof->data()), proof->size(), nullptr, 0);
    if (!sameSecret(
            std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), *expected))
        throw ApiError("vault_proof_required");
}

// Gives the account's next change sequence, starting at 1. Callers run it inside their
// transaction: the increment and the read then see no other writer, and a rollback takes the
// number back together with the item that used it.
int64_t SyncItems::nextSeq(const std::string& accountId)
{
    auto& db = *m_context.db;
    // Zero updated rows means the account has no sequence row yet, so the first change creates it
    // with seq 1 and horizon 0.
    if (db.execute("UPDATE item_seqs SET seq = seq + 1 WHERE account_id = ?", {accountId}) == 0)
        db.execute(
            "INSERT INTO item_seqs (account_id, seq, horizon) VALUES (?, 1, 0)", {accountId});
    return integer(
        db.queryOne("SELECT seq FROM item_seqs WHERE account_id = ?", {accountId}).value()[0]);
}

// Writes the one row an item has, live or deleted, and books the difference in the space
// accounting. Version, epoch and sequence are taken as given, so the caller must have checked them
// and must hold a transaction; otherwise the row and the totals could part.
void SyncItems::writeItem(const std::string& accountId, const std::string& deviceId,
    const std::string& id, const std::string& kind, int64_t version, bool deleted, bool encrypted,
    int64_t epoch, const std::string& data, int64_t size, int64_t seq)
{
    auto& db = *m_context.db;
    const auto old = db.queryOne(
        "SELECT deleted, size FROM items WHERE account_id = ? AND id = ?", {accountId, id});
    {
        // Every stored byte counts, a deletion's authenticator too; only live items count as
        // items.
        const auto [kind, counts] = spaceOf(id);
        const bool wasLive = old && integer((*old)[0]) == 0;
        // The change in live items and in bytes. A live note growing from 100 to 140 bytes gives 0
        // and +40; deleting it with no data then gives -1 and -140; writing 50 bytes over that
        // tombstone gives +1 and +50.
        const int64_t count = (deleted ? 0 : 1) - (wasLive ? 1 : 0);
        const int64_t bytes = size - (old ? integer((*old)[1]) : 0);
        if (count != 0 || bytes != 0)
            m_context.space->change(accountId, kind, count * counts, bytes);
    }
    // From here on kind is the parameter again; inside the block above the name stood for the
    // space kind. An id without a known category makes value() throw, so ids must have been
    // checked before they get here.
    const auto category = static_cast<int64_t>(categoryOfItem(id).value());
    // account_id and id come last so that one list fits both statements: the UPDATE needs them in
    // its WHERE clause, and the INSERT names its columns in the same order. The time written here
    // is also where a tombstone's lifetime starts.
    const std::vector<SqlValue> values {kind, category, version, seq, int64_t {deleted},
        int64_t {encrypted}, epoch, data, size, m_context.now(), deviceId, accountId, id};
    if (old)
        db.execute("UPDATE items SET kind = ?, category = ?, version = ?, seq = ?, deleted = ?, "
                   "encrypted = ?, epoch = ?, data = ?, size = ?, updated_at = ?, device_id = ? "
                   "WHERE account_id = ? AND id = ?",
            values);
    else
        db.execute("INSERT INTO items (kind, category, version, seq, deleted, encrypted, epoch, "
                   "data, size, updated_at, device_id, account_id, id) VALUES (?, ?, ?, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?, ?)",
            values);
}

// Turns each live item that match accepts into a tombstone with the next version and a sequence of
// its own, in the order the items last changed. Must run inside a transaction. The rows are read
// in full before the first write, so the writes do not disturb the walk.
void SyncItems::tombstoneWhere(const std::string& accountId, const std::string& deviceId,
    const std::function<bool(const std::string&, bool)>& match, const Authenticators& given,
    int64_t givenEpoch)
{
    const auto rows = m_context.db->query(
        "SELECT id, kind, version, encrypted, epoch FROM items WHERE account_id = ? AND deleted = "
        "0 ORDER BY seq",
        {accountId});
    for (const auto& row : rows) {
        const std::string id = text(row[0]);
        const bool encrypted = integer(row[3]) != 0;
        if (!match(id, encrypted))
            continue;
        const int64_t version = integer(row[2]) + 1;
        // The client's authenticator of this very deletion, when it sent one.
        const auto it = given.find(id);
        // An authenticator is used only for exactly the version being written. For an item at
        // version 4 it must say 5; if the item reached 5 meanwhile, the tombstone becomes 6 and
        // the authenticator is left out. Such a tombstone, like that of a plain item, has no data
        // and keeps the item's old epoch.
        if (encrypted && it != given.end() && it->second.first == version)
            writeItem(accountId, deviceId, id, text(row[1]), version, true, true, givenEpoch,
                it->second.second,
                static_cast<int64_t>(decodeBase64(it->second.second).value_or("").size()),
                nextSeq(accountId));
        else
            writeItem(accountId, deviceId, id, text(row[1]), version, true, encrypted,
                integer(row[4]), "", 0, nextSeq(accountId));
    }
}

// Removes tombstones older than the lifetime and raises the horizon to the highest sequence among
// them. With tombstones 7 and 12 expiring, the horizon becomes 12: a device that stopped at 9 has
// missed one for good, while a device at 12 has seen both. list calls this within its transaction,
// before it reads the horizon.
void SyncItems::expireTombstones(const std::string& accountId)
{
    auto& db = *m_context.db;
    const int64_t before = m_context.now() - kTombstoneLifetime;
    const auto gone = db.queryOne("SELECT MAX(seq) FROM items WHERE account_id = ? AND deleted = 1 "
                                  "AND updated_at < ?",
        {accountId, before});
    // MAX over no rows still returns a row, holding null, so the null test is what detects that
    // nothing expires.
    if (!gone || isNull((*gone)[0]))
        return;
    // What the expiring tombstones carried stops counting with them (only encrypted
    // deletions carry anything, and those are all of the `other` kind).
    const auto carried = db.queryOne("SELECT SUM(size) FROM items WHERE account_id = ? AND "
                                     "deleted = 1 AND updated_at < ?",
        {accountId, before});
    // Must come before the DELETE, as the sizes are gone afterwards.
    if (carried && !isNull((*carried)[0]) && integer((*carried)[0]) != 0)
        m_context.space->change(accountId, SpaceKind::other, 0, -integer((*carried)[0]));
    db.execute("DELETE FROM items WHERE account_id = ? AND deleted = 1 AND updated_at < ?",
        {accountId, before});
    // The condition lets the horizon only rise, since an expiring tombstone can have a lower
    // sequence than one that expired earlier.
    db.execute("UPDATE item_seqs SET horizon = ? WHERE account_id = ? AND horizon < ?",
        {integer((*gone)[0]), accountId, integer((*gone)[0])});
}

// Answers one page of changes above since, tombstones included, in sequence order. Everything is
// read in one transaction, so items, horizon, vault epoch and scope revision describe the same
// moment.
nlohmann::json SyncItems::list(const Session& session, int64_t since, int64_t limit)
{
    const std::string& account = session.accountId;
    nlohmann::json answer;
    m_context.db->transaction([&] {
        expireTombstones(account);
        const auto seqs = m_context.db->queryOne(
            "SELECT seq, horizon FROM item_seqs WHERE account_id = ?", {account});
        const int64_t last = seqs ? integer((*seqs)[0]) : 0;
        const int64_t horizon = seqs ? integer((*seqs)[1]) : 0;
        // From zero is a whole pull: whatever the cloud still holds.
        if (since > 0 && since < horizon)
            throw ApiError("resync_required");
        auto items = nlohmann::json::array();
        // One row beyond the limit is fetched only to learn whether more follow: with a limit of
        // 500, a 501st row sets more and is not sent.
        const auto rows = m_context.db->query(
            "SELECT id, kind, version, seq, deleted, encrypted, epoch, data, size, updated_at, "
            "device_id FROM items WHERE account_id = ? AND seq > ? ORDER BY seq LIMIT ?",
            {account, since, limit + 1});
        bool more = static_cast<int64_t>(rows.size()) > limit;
        int64_t next = since;
        size_t bytes = 0;
        for (size_t i = 0; i < rows.size() && static_cast<int64_t>(i) < limit; ++i) {
            const auto& row = rows[i];
            // A page stays within what a client reads at once, however large its items.
            bytes += text(row[7]).size() + 256;
            // The first item goes out whatever its size, or a page could stay empty and a pull
            // make no progress. With two items of 5 MiB of base64, the second would bring the sum
            // to 10 MiB, so the page ends after the first with more set. The 256 added per item
            // allow for its other fields.
            if (i > 0 && bytes > kPageBytes) {
                more = true;
                break;
            }
            next = integer(row[3]);
            items.push_back({{"id", text(row[0])}, {"kind", text(row[1])},
                {"version", integer(row[2])}, {"seq", next}, {"deleted", integer(row[4]) != 0},
                {"encrypted", integer(row[5]) != 0}, {"epoch", integer(row[6])},
                {"data", text(row[7])}, {"size", integer(row[8])},
                {"updated_at", isoTime(integer(row[9]))}, {"device", text(row[10])}});
        }
        // On the last page next moves up to the account's last sequence, which may belong to an
        // expired tombstone. With live items up to 8 and a tombstone at 12 gone, next is 12; an 8
        // would lie below the horizon and be refused next time.
        if (!more)
            next = std::max(next, last);
        const auto rev
            = m_context.db->queryOne("SELECT scope_rev FROM accounts WHERE id = ?", {account});
        answer = {{"items", std::move(items)}, {"next", next}, {"more", more}, {"horizon", horizon},
            {"vault_epoch", vaultEpoch(account)}, {"scope_rev", rev ? integer((*rev)[0]) : 0}};
    });
    return answer;
}

// Applies a list of changes in two stages. The whole list is parsed and checked first, and one
// malformed change refuses all of it. Then one transaction takes the changes in order, and each
// ends as applied, in conflict or held back by the plan, without stopping the others. Only a wrong
// key epoch or a failure rolls back the whole batch.
nlohmann::json SyncItems::batch(const Session& session, const httplib::Request& request)
{
    const auto body = readJsonObject(request);
    const auto& changes = member(body, "changes");
    if (!changes.is_array())
        throw ApiError("invalid_request", "\"changes\" must be a list.");
    if (changes.size() > kMaxChanges)
        throw ApiError("batch_too_large");

    struct Change {
        std::string id, kind, data;
        int64_t baseVersion = 0, epoch = 0, size = 0;
        bool deleted = false, encrypted = false;
        SyncCategory category {};
    };
    std::vector<Change> list;
    std::set<std::string> seen;
    bool needsProof = false;
    for (const auto& entry : changes) {
        if (!entry.is_object())
            throw ApiError("invalid_request", "A change must be an object.");
        Change change;
        change.id = stringMember(entry, "id", kMaxIdBytes);
        // An id may come once, as the first write would already raise the version that a second
        // change names as its base.
        if (!validId(change.id) || !seen.insert(change.id).second)
            throw ApiError("invalid_request", "An item id is not valid or comes twice.");
        change.category = *categoryOfItem(change.id);
        change.kind = stringMember(entry, "kind", 32);
        change.baseVersion = integerMember(entry, "base_version");
        change.deleted = boolMember(entry, "deleted");
        change.encrypted = boolMember(entry, "encrypted");
        // Servers, credentials and forwarding rules are only ever kept encrypted; the cloud
        // space's items never are. A deletion of an encrypted item comes with its
        // authenticator as encrypted data (kept as it comes, like any encrypted data); one
        // without is kept too, and the devices refuse it.
        if ((!change.deleted || change.encrypted)
            && change.encrypted != encryptedCategory(change.category))
            throw ApiError("invalid_request", "This item must be encrypted, or must not be.");
        // Holds for deletions without encrypted data too: removing a server also takes the vault
        // proof.
        if (encryptedCategory(change.category))
            needsProof = true;
        // A plain deletion carries nothing, so its data stays empty and its epoch and size stay 0,
        // and the write below frees the bytes the item held.
        if (!change.deleted || change.encrypted) {
            change.epoch = change.encrypted ? integerMember(entry, "epoch") : 0;
            change.data = stringMember(entry, "data", 12 * 1024 * 1024);
            const auto bytes = decodeBase64(change.data);
            if (!bytes)
                throw ApiError("invalid_request", "\"data\" is not base64.");
            // The decoded size is what plan limits and totals count: 12 MiB of base64 stand for 9
            // MiB here.
            change.size = static_cast<int64_t>(bytes->size());
        }
        list.push_back(std::move(change));
    }

    const std::string& account = session.accountId;
    if (needsProof)
        requireProof(account, request);
    const Plan plan = m_context.plans->forAccount(account);

    auto applied = nlohmann::json::array();
    auto conflicts = nlohmann::json::array();
    auto held = nlohmann::json::array();
    int64_t lastSeq = 0;
    m_context.db->transaction([&] {
        auto& db = *m_context.db;
        // Read inside the transaction, so no rekey can come between this check and the writes.
        const int64_t epoch = vaultEpoch(account);
        // Live servers and credentials, counted once and kept as the batch goes.
        const auto countLive = [&](const char* from, const char* to) {
            // Selects by prefix as a range that the primary key can serve: "/" is the character
            // right after ".", so the ids from "server." up to but not including "server/" are
            // just those that start with "server.".
            return integer(db.queryOne("SELECT COUNT(*) FROM items WHERE account_id = ? AND id >= "
                                       "? AND id < ? AND deleted = 0",
                                 {account, std::string(from), std::string(to)})
                               .value()[0]);
        };
        int64_t servers = countLive("server.", "server/");
        int64_t credentials = countLive("credential.", "credential/");
        for (const auto& change : list) {
            // Data under another key would be unreadable beside the rest, so this throws and
            // undoes the changes already applied from this batch.
            if (change.encrypted && change.epoch != epoch)
                throw ApiError("key_epoch_changed");
            const auto current = db.queryOne(
                "SELECT version, deleted, size FROM items WHERE account_id = ? AND id = ?",
                {account, change.id});
            // 0 means the cloud holds no row, so a new item must name base version 0. A tombstone
            // still has its version: an item deleted at version 3 leaves version 4, and bringing
            // it back takes base version 4.
            const int64_t version = current ? integer((*current)[0]) : 0;
            const bool live = current && integer((*current)[1]) == 0;
            // A deletion is taken only for an id the account holds or held: the cloud keeps no
            // tombstone of what it never had.
            if (change.baseVersion != version || (change.deleted && !current)) {
                conflicts.push_back({{"id", change.id}, {"current", version}});
                continue;
            }
            // Every stored byte counts against the plan, a deletion's authenticator too.
            const auto hold = [&](const char* reason, int64_t limit) {
                held.push_back({{"id", change.id}, {"reason", reason}, {"limit", limit}});
            };
            // An item limit of 0 means no limit per item.
            if (plan.itemLimit > 0 && change.size > plan.itemLimit) {
                hold("tooLarge", plan.itemLimit);
                continue;
            }
            // Only growth is tested against the storage. Replacing 300 bytes by 500 needs room for
            // 200, and a change that shrinks an item or keeps its size passes even when the
            // account is full.
            const int64_t grows = change.size - (current ? integer((*current)[2]) : 0);
            if (grows > 0 && !m_context.space->fits(account, grows, plan.storageTotal)) {
                hold("storageFull", plan.storageTotal);
                continue;
            }
            if (!change.deleted) {
                const bool server = startsWith(change.id, "server.");
                const bool credential = startsWith(change.id, "credential.");
                // Only an item that is not live yet takes a place. With a maximum of 10 and 10
                // live servers, edits still pass and an 11th is held, unless a deletion earlier in
                // the same batch has freed a place; the order of the changes therefore matters.
                if (!live && server && servers >= plan.serversMax) {
                    hold("planLimit", plan.serversMax);
                    continue;
                }
                if (!live && credential && credentials >= plan.credentialsMax) {
                    hold("planLimit", plan.credentialsMax);
                    continue;
                }
                servers += !live && server;
                credentials += !live && credential;
            } else if (live) {
                // Only reached for a live item, so writing a deletion over an existing tombstone
                // does not lower the counts a second time.
                servers -= startsWith(change.id, "server.");
                credentials -= startsWith(change.id, "credential.");
            }
            // Drawn only once the change is accepted, so conflicts and held changes use up no
            // sequence.
            lastSeq = nextSeq(account);
            writeItem(account, session.deviceId, change.id, change.kind, version + 1,
                change.deleted, change.encrypted, change.epoch, change.data, change.size, lastSeq);
            applied.push_back({{"id", change.id}, {"version", version + 1}, {"seq", lastSeq}});
        }
        // The answer gives the account's latest sequence even when nothing was applied, and 0 if
        // it has never had a change.
        const auto seq = db.queryOne("SELECT seq FROM item_seqs WHERE account_id = ?", {account});
        lastSeq = seq ? integer((*seq)[0]) : 0;
    });
    return {{"applied", applied}, {"conflicts", conflicts}, {"held", held}, {"seq", lastSeq}};
}

// Answers each category as on or off, plus the scope revision. The stored bits mean off, so an
// account without a row has everything on; off = 8 sets bit 3 and turns "notes" to false.
nlohmann::json SyncItems::scope(const std::string& accountId)
{
    const auto row
        = m_context.db->queryOne("SELECT off FROM scopes WHERE account_id = ?", {accountId});
    const int64_t off = row ? integer((*row)[0]) : 0;
    const auto rev
        = m_context.db->queryOne("SELECT scope_rev FROM accounts WHERE id = ?", {accountId});
    nlohmann::json answer = nlohmann::json::object();
    for (size_t i = 0; i < kCategoryNames.size(); ++i)
        answer[kCategoryNames[i]] = (off & (int64_t {1} << i)) == 0;
    answer["rev"] = rev ? integer((*rev)[0]) : 0;
    return answer;
}

// Switches one category on or off and, with purge, also deletes what it holds. The switch, the
// revision and the tombstones share one transaction. Without purge the stored items stay as they
// are.
void SyncItems::setCategory(
    const Session& session, const httplib::Request& request, const std::string& name)
{
    size_t index = kCategoryNames.size();
    for (size_t i = 0; i < kCategoryNames.size(); ++i)
        if (name == kCategoryNames[i])
            index = i;
    if (index == kCategoryNames.size())
        throw ApiError("not_found");
    const auto body = readJsonObject(request);
    const auto& onValue = member(body, "on");
    if (!onValue.is_boolean())
        throw ApiError("invalid_request", "\"on\" must be true or false.");
    const bool on = onValue.get<bool>();
    const bool purge = boolMember(body, "purge");
    if (purge && on)
        throw ApiError("invalid_request", "Only a category turned off is purged.");
    // Relies on kCategoryNames following the order of the enum.
    const auto category = static_cast<SyncCategory>(index);
    // Which categories a purge empties: the cloud space takes its three with it.
    std::set<SyncCategory> purged {category};
    if (category == SyncCategory::cloudSpace)
        purged.insert({SyncCategory::snippets, SyncCategory::notes, SyncCategory::files});
    // Purging servers or forwards deletes encrypted items, which takes the vault proof; flipping
    // the switch alone does not.
    if (purge && (purged.count(SyncCategory::servers) || purged.count(SyncCategory::forwards)))
        requireProof(session.accountId, request);
    const std::string& account = session.accountId;
    m_context.db->transaction([&] {
        auto& db = *m_context.db;
        const auto row = db.queryOne("SELECT off FROM scopes WHERE account_id = ?", {account});
        int64_t off = row ? integer((*row)[0]) : 0;
        // Only the bit of the named category changes, even when purging cloudSpace empties three
        // more. With off = 8, switching "servers" off sets bit 0 and gives 9; switching "notes" on
        // then leaves 1.
        const int64_t bit = int64_t {1} << index;
        off = on ? (off & ~bit) : (off | bit);
        if (row)
            db.execute("UPDATE scopes SET off = ? WHERE account_id = ?", {off, account});
        else
            db.execute("INSERT INTO scopes (account_id, off) VALUES (?, ?)", {account, off});
        // The revision rises on each call, even if the switch already stood that way. list returns
        // it, so devices learn on their next pull that the scope may have changed.
        db.execute("UPDATE accounts SET scope_rev = scope_rev + 1 WHERE id = ?", {account});
        // No authenticators are passed, so these tombstones carry no data.
        if (purge)
            tombstoneWhere(account, session.deviceId,
                [&](const std::string& id, bool) { return purged.count(*categoryOfItem(id)) > 0; });
    });
}

// Reports the plan's limits beside what is in use. The counts use the same id ranges as batch and
// leave tombstones out, so they match the numbers a new server or credential is measured against.
nlohmann::json SyncItems::plan(const Session& session)
{
    const Plan plan = m_context.plans->forAccount(session.accountId);
    const auto count = [&](const char* from, const char* to) {
        return integer(m_context.db
                           ->queryOne("SELECT COUNT(*) FROM items WHERE account_id = ? AND id >= "
                                      "? AND id < ? AND deleted = 0",
                               {session.accountId, std::string(from), std::string(to)})
                           .value()[0]);
    };
    return {{"id", plan.id}, {"name", plan.name},
        {"expires", plan.expiresAt ? nlohmann::json(isoTime(*plan.expiresAt)) : nlohmann::json()},
        {"servers_max", plan.serversMax}, {"credentials_max", plan.credentialsMax},
        {"servers_used", count("server.", "server/")},
        {"credentials_used", count("credential.", "credential/")},
        {"quota_bytes", plan.storageTotal}, {"file_limit", plan.fileLimit},
        {"item_limit", plan.itemLimit}};
}

// Four kinds are itemised. What spaceOf books as other, such as servers and appearance items, has
// no entry of its own here.
nlohmann::json SyncItems::usage(const Session& session)
{
    const Plan plan = m_context.plans->forAccount(session.accountId);
    const SpaceUsage usage = m_context.space->usage(session.accountId);
    const auto kind = [](const KindUsage& k) {
        return nlohmann::json {{"count", k.count}, {"bytes", k.bytes}};
    };
    return {{"total", plan.storageTotal}, {"used", usage.used}, {"uploading", usage.uploading},
        {"file_limit", plan.fileLimit}, {"files", kind(usage.files)}, {"notes", kind(usage.notes)},
        {"scripts", kind(usage.scripts)}, {"folders", kind(usage.folders)}};
}

// Returns the envelope as stored, or throws no_vault. putRecovery calls it too, inside its
// transaction, to get the envelope it edits.
nlohmann::json SyncItems::vault(const Session& session)
{
    const auto row = m_context.db->queryOne(
        "SELECT envelope FROM vaults WHERE account_id = ?", {session.accountId});
    if (!row)
        throw ApiError("no_vault");
    return nlohmann::json::parse(text((*row)[0]));
}

// Stores an account's first vault, which must be of epoch 1. An existing one is refused; from then
// on the key changes through rekey or reset.
void SyncItems::putVault(const Session& session, const httplib::Request& request)
{
    const auto envelope = readJsonObject(request);
    checkEnvelope(envelope, 1);
    m_context.db->transaction([&] {
        // Tested inside the transaction, so of two devices that create a vault at the same time
        // one gets vault_exists instead of replacing the other's.
        if (vaultEpoch(session.accountId) != 0)
            throw ApiError("vault_exists");
        m_context.db->execute("INSERT INTO vaults (account_id, epoch, envelope) VALUES (?, 1, ?)",
            {session.accountId, envelope.dump()});
    });
}

// Stores part of a large rekey ahead of it, leaving items untouched. One transaction covers the
// body, so a bad item discards the whole part, and the client can send it again.
void SyncItems::rekeyPart(const Session& session, const httplib::Request& request)
{
    const auto body = readJsonObject(request);
    const std::string& account = session.accountId;
    const int64_t from = integerMember(body, "from_epoch");
    const std::string rekeyId = stringMember(body, "rekey", 64);
    // An empty name is what rekey takes to mean that no parts were sent, so it cannot name any.
    if (rekeyId.empty())
        throw ApiError("invalid_request", "\"rekey\" names the rekey.");
    const auto& items = member(body, "items");
    if (!items.is_array())
        throw ApiError("invalid_request", "\"items\" must be a list.");
    requireProof(account, request);
    m_context.db->transaction([&] {
        auto& db = *m_context.db;
        if (vaultEpoch(account) != from)
            throw ApiError("key_epoch_changed");
        // A newer rekey replaces what an older one left.
        db.execute(
            "DELETE FROM rekey_parts WHERE account_id = ? AND rekey_id <> ?", {account, rekeyId});
        for (const auto& item : items) {
            if (!item.is_object())
                throw ApiError("invalid_request", "An item must be an object.");
            const std::string id = stringMember(item, "id", kMaxIdBytes);
            const auto live = db.queryOne("SELECT version FROM items WHERE account_id = ? AND id = "
                                          "? AND deleted = 0 AND encrypted = 1",
                {account, id});
            // Catches a stale item early. rekey checks the versions again, because the item may
            // still change between this part and the final call.
            if (!live || integer((*live)[0]) != integerMember(item, "base_version"))
                throw ApiError("rekey_conflict");
            const std::string data = stringMember(item, "data", 12 * 1024 * 1024);
            const auto bytes = decodeBase64(data);
            if (!bytes)
                throw ApiError("invalid_request", "\"data\" is not base64.");
            // The key is account and item, so sending an item again replaces its earlier row
            // instead of failing.
            db.execute("INSERT OR REPLACE INTO rekey_parts (account_id, rekey_id, item_id, kind, "
                       "base_version, data, size) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {account, rekeyId, id, stringMember(item, "kind", 32), integer((*live)[0]), data,
                    static_cast<int64_t>(bytes->size())});
        }
    });
}

// Moves the vault from from_epoch to the next epoch in one transaction. The request must account
// for each live encrypted item, either encrypted again or dropped, so none is left behind under
// the old key. The proof is checked against the old envelope, which stays in place until the end.
void SyncItems::rekey(const Session& session, const httplib::Request& request)
{
    const auto body = readJsonObject(request);
    const std::string& account = session.accountId;
    const int64_t from = integerMember(body, "from_epoch");
    const auto& envelope = member(body, "envelope");
    checkEnvelope(envelope, from + 1);
    // A copy, not a reference into the body, because the parts sent ahead are appended to it
    // below.
    nlohmann::json items = member(body, "items");
    const auto& drop = member(body, "drop");
    if (!items.is_array() || !drop.is_array())
        throw ApiError("invalid_request", "\"items\" and \"drop\" must be lists.");
    const std::string rekeyId = body.contains("rekey") ? stringMember(body, "rekey", 64) : "";
    const Authenticators tombstones = readAuthenticators(body);
    requireProof(account, request);
    m_context.db->transaction([&] {
        auto& db = *m_context.db;
        // Also covers the time between the proof and this transaction: a rekey that landed there
        // has raised the epoch, and the request is refused.
        if (vaultEpoch(account) != from)
            throw ApiError("key_epoch_changed");
        // Deletions carried over to the new key: each must still be the tombstone the client
        // read. Their place in the change sequence stays: a device pulls them again from the
        // start once it has the new key.
        for (const auto& [id, authenticator] : tombstones) {
            const auto& [version, data] = authenticator;
            const auto old = db.queryOne("SELECT size FROM items WHERE account_id = ? AND id = ? "
                                         "AND deleted = 1 AND version = ?",
                {account, id, version});
            if (!old)
                throw ApiError("rekey_conflict");
            const auto size = static_cast<int64_t>(decodeBase64(data).value_or("").size());
            // Version and update time stay as they are, so the tombstone keeps its original
            // expiry.
            db.execute("UPDATE items SET encrypted = 1, epoch = ?, data = ?, size = ? WHERE "
                       "account_id = ? AND id = ?",
                {from + 1, data, size, account, id});
            // The authenticator counts as every stored byte does.
            if (size != integer((*old)[0]))
                m_context.space->change(account, SpaceKind::other, 0, size - integer((*old)[0]));
        }
        // The items sent ahead count as sent with this body.
        if (!rekeyId.empty())
            for (const auto& row : db.query("SELECT item_id, kind, base_version, data FROM "
                                            "rekey_parts WHERE account_id = ? AND rekey_id = ?",
                     {account, rekeyId}))
                items.push_back({{"id", text(row[0])}, {"kind", text(row[1])},
                    {"base_version", integer(row[2])}, {"data", text(row[3])}});
        // Every live encrypted item is either encrypted again or dropped, from the version the
        // client read; anything else means the items changed meanwhile.
        std::map<std::string, int64_t> live;
        for (const auto& row : db.query("SELECT id, version FROM items WHERE account_id = ? AND "
                                        "deleted = 0 AND encrypted = 1",
                 {account}))
            live[text(row[0])] = integer(row[1]);
        std::set<std::string> covered;
        for (const auto& id : drop) {
            // Each dropped id must be a live encrypted item and come once; putting it in covered
            // also keeps it from appearing among the items below.
            if (!id.is_string() || !live.count(id.get<std::string>())
                || !covered.insert(id.get<std::string>()).second)
                throw ApiError("rekey_conflict");
        }
        for (const auto& item : items) {
            if (!item.is_object())
                throw ApiError("invalid_request", "An item must be an object.");
            const std::string id = stringMember(item, "id", kMaxIdBytes);
            const auto it = live.find(id);
            if (it == live.end() || it->second != integerMember(item, "base_version")
                || !covered.insert(id).second)
                throw ApiError("rekey_conflict");
        }
        // covered holds only ids from live, each once, so equal sizes mean equal sets. With 5 live
        // items, 3 sent and 1 dropped give 4, and the rekey is refused.
        if (covered.size() != live.size())
            throw ApiError("rekey_conflict");
        // Runs only after all items have passed, so the id is known to be a string and live[id] to
        // exist. Each item moves one version up under the new epoch and gets a new sequence, which
        // makes devices pull it again.
        for (const auto& item : items) {
            const std::string id = item["id"].get<std::string>();
            const std::string data = stringMember(item, "data", 12 * 1024 * 1024);
            const auto bytes = decodeBase64(data);
            if (!bytes)
                throw ApiError("invalid_request", "\"data\" is not base64.");
            writeItem(account, session.deviceId, id, stringMember(item, "kind", 32), live[id] + 1,
                false, true, from + 1, data, static_cast<int64_t>(bytes->size()), nextSeq(account));
        }
        const std::set<std::string> dropped(drop.begin(), drop.end());
        // Without authenticators here, the tombstones of dropped items have empty data and keep
        // the old epoch.
        tombstoneWhere(account, session.deviceId,
            [&](const std::string& id, bool) { return dropped.count(id) > 0; });
        db.execute("UPDATE vaults SET epoch = ?, envelope = ? WHERE account_id = ?",
            {from + 1, envelope.dump(), account});
        // The parts have been used, or belong to a rekey that started from an epoch now past.
        db.execute("DELETE FROM rekey_parts WHERE account_id = ?", {account});
    });
}

// Replaces only the recovery members of the envelope. Epoch and verifier stay, so the proof that
// devices hold goes on working and no item needs encrypting again.
void SyncItems::putRecovery(const Session& session, const httplib::Request& request)
{
    const auto body = readJsonObject(request);
    const int64_t epoch = integerMember(body, "epoch");
    const auto& kdf = member(body, "recovery_kdf");
    const auto& box = member(body, "recovery_box");
    if (!kdf.is_object() || !box.is_object())
        throw ApiError("invalid_request", "\"recovery_kdf\" and \"recovery_box\" are objects.");
    requireProof(session.accountId, request);
    m_context.db->transaction([&] {
        if (vaultEpoch(session.accountId) != epoch)
            throw ApiError("key_epoch_changed");
        // Read inside the transaction, so the edit starts from the envelope it replaces and cannot
        // bring back an older one.
        auto envelope = vault(session);
        envelope["recovery_kdf"] = kdf;
        envelope["recovery_box"] = box;
        // The merged envelope is checked as a whole, since new members may push it over the size
        // limit.
        checkEnvelope(envelope, epoch);
        m_context.db->execute("UPDATE vaults SET envelope = ? WHERE account_id = ?",
            {envelope.dump(), session.accountId});
    });
}

// Starts a new vault without the old key: a code for the account's address takes the place of the
// vault proof. The live encrypted items cannot be carried over and become tombstones, while plain
// items stay.
void SyncItems::reset(const Session& session, const httplib::Request& request)
{
    const auto body = readJsonObject(request);
    const std::string& account = session.accountId;
    const auto code = stringMember(body, "code", 64);
    const auto& envelope = member(body, "envelope");
    // The epoch goes on from the old one instead of returning to 1. After a vault of epoch 3 the
    // new one is 4, so a device still using the old key gets key_epoch_changed from batch.
    const int64_t epoch = vaultEpoch(account) + 1;
    checkEnvelope(envelope, epoch);
    const Authenticators tombstones = readAuthenticators(body);
    m_accounts.checkCode(m_accounts.emailOf(account), "resetVault", code, request.remote_addr);
    m_context.db->transaction([&] {
        auto& db = *m_context.db;
        // The epoch was read before the transaction, so it is compared again in case another rekey
        // or reset came first.
        if (vaultEpoch(account) + 1 != epoch)
            throw ApiError("key_epoch_changed");
        tombstoneWhere(
            account, session.deviceId, [](const std::string&, bool encrypted) { return encrypted; },
            tombstones, epoch);
        // Delete and insert work with or without an existing row; an account that had no vault
        // ends up with epoch 1.
        db.execute("DELETE FROM vaults WHERE account_id = ?", {account});
        db.execute("INSERT INTO vaults (account_id, epoch, envelope) VALUES (?, ?, ?)",
            {account, epoch, envelope.dump()});
    });
}

int64_t SyncItems::currentSeq(const std::string& accountId)
{
    const auto row
        = m_context.db->queryOne("SELECT seq FROM item_seqs WHERE account_id = ?", {accountId});
    return row ? integer((*row)[0]) : 0;
}

// Reports file items deleted after sinceSeq to m_contentGone, if one is set. It runs after the
// change has committed, so a rolled-back deletion is not reported. Deletions by a concurrent
// request also lie above sinceSeq, so one file can be reported twice.
void SyncItems::releaseDeletedContents(const std::string& accountId, int64_t sinceSeq)
{
    if (!m_contentGone)
        return;
    static const std::string prefix = "files.item.";
    const auto rows = m_context.db->query(
        "SELECT id FROM items WHERE account_id = ? AND deleted = 1 AND seq > ? AND id >= ? AND "
        "id < ?",
        {accountId, sinceSeq, prefix, std::string("files.item/")});
    // The callback gets the bare file id: "files.item.abc" becomes "abc".
    for (const auto& row : rows)
        m_contentGone(accountId, text(row[0]).substr(prefix.size()));
}

// Tells whether a live item still refers to the file; a tombstone does not count.
bool SyncItems::namesFile(const std::string& accountId, const std::string& id)
{
    return m_context.db
        ->queryOne("SELECT 1 FROM items WHERE account_id = ? AND id = ? AND deleted = 0",
            {accountId, "files.item." + id})
        .has_value();
}

void SyncItems::install(httplib::Server& server)
{
    // Authenticates before the handler runs, so each route below works on the session of its
    // caller. The handler is copied into the closure because it outlives this function, and the
    // captured this means the object must outlive the server's use of its routes.
    const auto route = [&](auto handler) {
        return guarded([this, handler](const httplib::Request& req, httplib::Response& res) {
            handler(m_accounts.authenticate(req), req, res);
        });
    };
    server.Get("/v1/items", route([this](const Session& s, const auto& req, auto& res) {
        const auto number = [&](const char* name, int64_t fallback) {
            const std::string value = req.get_param_value(name);
            if (value.empty())
                return fallback;
            // Up to 18 digits fit an int64_t, so std::stoll cannot overflow; signs and spaces are
            // refused. An absent or empty parameter takes the fallback.
            if (value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                throw ApiError("invalid_request", std::string("\"") + name + "\" is a number.");
            return static_cast<int64_t>(std::stoll(value));
        };
        // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 9999 becomes 500.
        const int64_t limit = std::clamp<int64_t>(number("limit", kPageMax), 1, kPageMax);
        answerJson(res, list(s, number("since", 0), limit));
    }));
    server.Post(
        "/v1/items/batch", withBody(route([this](const Session& s, const auto& req, auto& res) {
            // The sequence is noted before the batch, so that afterwards the deletions it made can
            // be found as those above it.
            const int64_t before = currentSeq(s.accountId);
            answerJson(res, batch(s, req));
            releaseDeletedContents(s.accountId, before);
        })));
    server.Get("/v1/scope", route([this](const Session& s, const auto&, auto& res) {
        answerJson(res, scope(s.accountId));
    }));
    server.Put(R"(/v1/scope/([A-Za-z]{1,16}))",
        withBody(route([this](const Session& s, const auto& req, auto& res) {
            const int64_t before = currentSeq(s.accountId);
            setCategory(s, req, req.matches[1]);
            releaseDeletedContents(s.accountId, before);
            answerNoContent(res);
        })));
    server.Get("/v1/plan",
        route([this](const Session& s, const auto&, auto& res) { answerJson(res, plan(s)); }));
    server.Get("/v1/usage",
        route([this](const Session& s, const auto&, auto& res) { answerJson(res, usage(s)); }));
    server.Get("/v1/vault",
        route([this](const Session& s, const auto&, auto& res) { answerJson(res, vault(s)); }));
    server.Put("/v1/vault", withBody(route([this](const Session& s, const auto& req, auto& res) {
        putVault(s, req);
        answerJson(res, nlohmann::json::object(), 201);
    })));
    server.Post(
        "/v1/vault/rekey", withBody(route([this](const Session& s, const auto& req, auto& res) {
            rekey(s, req);
            answerNoContent(res);
        })));
    server.Post("/v1/vault/rekey/part",
        withBody(route([this](const Session& s, const auto& req, auto& res) {
            rekeyPart(s, req);
            answerNoContent(res);
        })));
    server.Put(
        "/v1/vault/recovery", withBody(route([this](const Session& s, const auto& req, auto& res) {
            putRecovery(s, req);
            answerNoContent(res);
        })));
    // Unlike the batch and scope routes, the rekey and reset routes release no file contents: both
    // delete encrypted items only, and file items are not encrypted.
    server.Post(
        "/v1/vault/reset", withBody(route([this](const Session& s, const auto& req, auto& res) {
            reset(s, req);
            answerNoContent(res);
        })));
}

} // namespace tarnwick::service
