/*
 * Keeps each account's storage totals in two places: committed counts as database rows, one per
 * account and kind, and bytes of running uploads in an in-memory map guarded by the mutex. A quota
 * check adds both to the size asked for. A reservation adds its bytes to the map and takes them
 * off when released or destroyed; it holds a plain pointer back, so the space object must outlive
 * it.
 */
#include "cloud_space.h"

#include "api_error.h"

#include <array>

namespace tarnwick::service {

namespace {

// The kinds usage() looks for in the rows. A kind missing here is still written by change(), but
// its bytes are left out of `used`.
constexpr std::array<SpaceKind, 5> kKinds = {
    SpaceKind::files, SpaceKind::notes, SpaceKind::scripts, SpaceKind::folders, SpaceKind::other};

KindUsage& member(SpaceUsage& usage, SpaceKind kind)
{
    switch (kind) {
    case SpaceKind::files:
        return usage.files;
    case SpaceKind::notes:
        return usage.notes;
    case SpaceKind::scripts:
        return usage.scripts;
    case SpaceKind::other:
        return usage.other;
    case SpaceKind::folders:
        break;
    }
    return usage.folders;
}

} // namespace

// These names are stored in the `kind` column and compared when rows are read, so changing one
// orphans the rows already written under it.
std::string_view spaceKindName(SpaceKind kind)
{
    switch (kind) {
    case SpaceKind::files:
        return "files";
    case SpaceKind::notes:
        return "notes";
    case SpaceKind::scripts:
        return "scripts";
    case SpaceKind::other:
        return "other";
    case SpaceKind::folders:
        break;
    }
    return "folders";
}

CloudSpace::CloudSpace(ServiceContext& context)
    : m_context(context)
{
}

void CloudSpace::createSchema()
{
    m_context.db->execute("CREATE TABLE IF NOT EXISTS cloud_space (account_id TEXT NOT NULL, kind "
                          "TEXT NOT NULL, count BIGINT NOT NULL, bytes BIGINT NOT NULL, PRIMARY "
                          "KEY (account_id, kind))");
}

void CloudSpace::change(const std::string& accountId, SpaceKind kind, int64_t count, int64_t bytes)
{
    // No changed row means the account has none for this kind yet, so the deltas become its first
    // values: +500 bytes inserts 500, and a later -200 updates it to 300.
    const std::string name(spaceKindName(kind));
    if (m_context.db->execute("UPDATE cloud_space SET count = count + ?, bytes = bytes + ? WHERE "
                              "account_id = ? AND kind = ?",
            {count, bytes, accountId, name})
        == 0)
        m_context.db->execute(
            "INSERT INTO cloud_space (account_id, kind, count, bytes) VALUES (?, ?, ?, ?)",
            {accountId, name, count, bytes});
}

SpaceUsage CloudSpace::usage(const std::string& accountId)
{
    SpaceUsage usage;
    const auto rows = m_context.db->query(
        "SELECT kind, count, bytes FROM cloud_space WHERE account_id = ?", {accountId});
    for (const auto& row : rows)
        for (const auto kind : kKinds)
            if (text(row[0]) == spaceKindName(kind)) {
                auto& entry = member(usage, kind);
                // A negative stored count reads as 0, so one kind cannot lower the sum of the
                // others: files 300 and notes -50 give `used` 300.
                entry.count = std::max<int64_t>(0, integer(row[1]));
                entry.bytes = std::max<int64_t>(0, integer(row[2]));
                usage.used += entry.bytes;
            }
    std::lock_guard lock(m_mutex);
    usage.uploading = uploadingLocked(accountId);
    return usage;
}

bool CloudSpace::fits(const std::string& accountId, int64_t bytes, int64_t total)
{
    if (total < 1)
        return true;
    // Read before locking, because usage() takes the same non-recursive mutex.
    const int64_t used = usage(accountId).used;
    std::lock_guard lock(m_mutex);
    return used + uploadingLocked(accountId) + bytes <= total;
}

CloudSpace::Reservation CloudSpace::reserve(
    const std::string& accountId, int64_t bytes, int64_t total)
{
    const int64_t used = usage(accountId).used;
    std::lock_guard lock(m_mutex);
    // Filling the quota exactly is allowed: with total 100, used 60 and 30 uploading, 10 more pass
    // and 11 throw. Without a quota the bytes are still reserved, so usage() reports them.
    if (total >= 1 && used + uploadingLocked(accountId) + bytes > total)
        throw ApiError("storage_full");
    m_uploading[accountId] += bytes;
    return Reservation(this, accountId, bytes);
}

void CloudSpace::reset()
{
    std::lock_guard lock(m_mutex);
    m_uploading.clear();
}

void CloudSpace::unreserve(const std::string& accountId, int64_t bytes)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_uploading.find(accountId);
    // reset() may have cleared the entry while a reservation was still held.
    if (it == m_uploading.end())
        return;
    it->second -= bytes;
    if (it->second <= 0)
        m_uploading.erase(it);
}

int64_t CloudSpace::uploadingLocked(const std::string& accountId) const
{
    const auto it = m_uploading.find(accountId);
    return it == m_uploading.end() ? 0 : it->second;
}

CloudSpace::Reservation::Reservation(CloudSpace* space, std::string accountId, int64_t bytes)
    : m_space(space)
    , m_accountId(std::move(accountId))
    , m_bytes(bytes)
{
}

CloudSpace::Reservation::Reservation(Reservation&& other) noexcept
    : m_space(std::exchange(other.m_space, nullptr))
    , m_accountId(std::move(other.m_accountId))
    , m_bytes(other.m_bytes)
{
}

CloudSpace::Reservation& CloudSpace::Reservation::operator=(Reservation&& other) noexcept
{
    // Self-assignment would otherwise release the space still held.
    if (this != &other) {
        release();
        m_space = std::exchange(other.m_space, nullptr);
        m_accountId = std::move(other.m_accountId);
        m_bytes = other.m_bytes;
    }
    return *this;
}

CloudSpace::Reservation::~Reservation()
{
    release();
}

void CloudSpace::Reservation::release()
{
    // The pointer is cleared first, so an early release() followed by the destructor subtracts the
    // bytes once.
    if (m_space)
        std::exchange(m_space, nullptr)->unreserve(m_accountId, m_bytes);
}

} // namespace tarnwick::service
