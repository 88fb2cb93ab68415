/*
 * Works out what an account may use: a plan from a fixed catalogue, with the account's row in
 * plan_limits laid over it member by member. setForEmail writes that row and forAccount reads it
 * afresh on each call, so a change shows at the next lookup.
 */
#include "plans.h"

#include "api_error.h"

#include <array>

namespace tarnwick::service {

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// The values follow the order of Plan's members. The free plan must stay first, because forAccount
// falls back to the front entry.
const std::array<Plan, 2> kCatalogue = {{
    {"free", "Free", std::nullopt, 20, 20, 1 * kGiB, 100 * kMiB, 256 * 1024},
    {"pro", "Pro", std::nullopt, 5000, 5000, 100 * kGiB, 10 * kGiB, 1 * kMiB},
}};

// The columns of `plan_limits`, each overriding one member when not null.
struct LimitColumn {
    const char* name;
    int64_t Plan::*member;
};
// The order is shared with the SELECT in forAccount and the INSERT in setForEmail, which match
// values by position: a new limit goes in the same place in all three. expires_at is handled
// apart, at index 5, because its member is an optional and does not fit the pointer type.
const std::array<LimitColumn, 5> kLimitColumns = {{
    {"servers_max", &Plan::serversMax},
    {"credentials_max", &Plan::credentialsMax},
    {"storage_total", &Plan::storageTotal},
    {"file_limit", &Plan::fileLimit},
    {"item_limit", &Plan::itemLimit},
}};

} // namespace

Plans::Plans(ServiceContext& context)
    : m_context(context)
{
}

void Plans::createSchema()
{
    m_context.db->execute("CREATE TABLE IF NOT EXISTS plan_limits (account_id TEXT PRIMARY KEY, "
                          "servers_max BIGINT, credentials_max BIGINT, storage_total BIGINT, "
                          "file_limit BIGINT, item_limit BIGINT, expires_at BIGINT)");
}

std::optional<Plan> Plans::find(const std::string& id)
{
    for (const auto& plan : kCatalogue)
        if (plan.id == id)
            return plan;
    return std::nullopt;
}

Plan Plans::forAccount(const std::string& accountId)
{
    const auto account
        = m_context.db->queryOne("SELECT plan_id FROM accounts WHERE id = ?", {accountId});
    if (!account)
        throw ApiError("unauthorized");
    // An id the catalogue no longer has falls back to the free plan.
    Plan plan = find(text((*account)[0])).value_or(kCatalogue.front());
    const auto own = m_context.db->queryOne(
        "SELECT servers_max, credentials_max, storage_total, file_limit, item_limit, expires_at "
        "FROM plan_limits WHERE account_id = ?",
        {accountId});
    // A null column keeps the catalogue's value, while 0 is a real limit. On "pro", a row with
    // servers_max 3 and nulls elsewhere gives 3 servers and still 5000 credentials.
    if (own) {
        for (size_t i = 0; i < kLimitColumns.size(); ++i)
            if (!isNull((*own)[i]))
                plan.*kLimitColumns[i].member = integer((*own)[i]);
        if (!isNull((*own)[5]))
            plan.expiresAt = integer((*own)[5]);
    }
    return plan;
}

void Plans::setForEmail(
    const std::string& email, const std::string& planId, const nlohmann::json& limits)
{
    if (!find(planId))
        throw ApiError("invalid_request", "There is no plan \"" + planId + "\".");
    if (!limits.is_null() && !limits.is_object())
        throw ApiError("invalid_request", "\"limits\" is an object.");
    // All limits are read and checked before the transaction starts, so a bad one changes nothing
    // in the database.
    std::vector<SqlValue> values;
    const auto read = [&](const char* name) -> SqlValue {
        // A name left out is stored as null and so keeps the catalogue's value. A name present
        // with a JSON null is refused below, as is 2.5.
        if (limits.is_null() || !limits.contains(name))
            return nullptr;
        const auto& value = limits.at(name);
        if (!value.is_number_integer() || value.get<int64_t>() < 0)
            throw ApiError(
                "invalid_request", std::string("\"") + name + "\" is a number, 0 or more.");
        return value.get<int64_t>();
    };
    for (const auto& column : kLimitColumns)
        values.push_back(read(column.name));
    values.push_back(read("expires_at"));

    m_context.db->transaction([&] {
        const auto account
            = m_context.db->queryOne("SELECT id FROM accounts WHERE email = ?", {email});
        if (!account)
            throw ApiError("not_found");
        const std::string accountId = text((*account)[0]);
        m_context.db->execute("UPDATE accounts SET plan_id = ? WHERE id = ?", {planId, accountId});
        // Removing the old row keeps limits of an earlier call from lingering and frees the
        // primary key for the insert.
        m_context.db->execute("DELETE FROM plan_limits WHERE account_id = ?", {accountId});
        std::vector<SqlValue> row {accountId};
        row.insert(row.end(), values.begin(), values.end());
        m_context.db->execute("INSERT INTO plan_limits (account_id, servers_max, credentials_max, "
                              "storage_total, file_limit, item_limit, expires_at) VALUES (?, ?, "
                              "?, ?, ?, ?, ?)",
            row);
    });
}

} // namespace tarnwick::service
