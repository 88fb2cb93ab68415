/*
 * Implements the Database interface over a single SQLite connection, with helpers that read an
 * SqlValue as text, integer or null. execute and query take the mutex and hand their SQL to run,
 * which prepares, binds, steps and finalises one statement. transaction holds the same mutex from
 * BEGIN to COMMIT or ROLLBACK, so statements of other threads cannot slip in between. A statement
 * that fails surfaces as std::runtime_error with SQLite's message.
 */
#include "database.h"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

namespace tarnwick::service {

std::string text(const SqlValue& value)
{
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* i = std::get_if<int64_t>(&value))
        return std::to_string(*i);
    return {};
}

// Null reads as 0. Text goes through std::stoll, which throws when it does not start with a
// number.
int64_t integer(const SqlValue& value)
{
    if (const auto* i = std::get_if<int64_t>(&value))
        return *i;
    if (const auto* s = std::get_if<std::string>(&value))
        return std::stoll(*s);
    return 0;
}

bool isNull(const SqlValue& value)
{
    return std::holds_alternative<std::nullptr_t>(value);
}

namespace {

// One connection shared by every request thread, serialised by a recursive mutex so a
// transaction's own statements pass while other threads wait for it to end.
class SqliteDatabase final : public Database {
public:
    explicit SqliteDatabase(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
            != SQLITE_OK) {
            // The message belongs to the handle, so it is copied before the close. The handle is
            // null only when SQLite could not allocate it.
            const std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw std::runtime_error("cannot open the database " + path + ": " + why);
        }
        sqlite3_busy_timeout(m_db, 5000);
        run("PRAGMA journal_mode=WAL", {}, nullptr);
        // SQLite keeps this setting per connection, so it must be set at each open.
        run("PRAGMA foreign_keys=ON", {}, nullptr);
        run("PRAGMA synchronous=NORMAL", {}, nullptr);
        // Deleted rows are overwritten with zeros, not left in free pages.
        run("PRAGMA secure_delete=ON", {}, nullptr);
    }
    ~SqliteDatabase() override { sqlite3_close(m_db); }

    int64_t execute(std::string_view sql, const std::vector<SqlValue>& params) override
    {
        std::lock_guard lock(m_mutex);
        run(sql, params, nullptr);
        // SQLite counts the rows of the latest INSERT, UPDATE or DELETE. After another kind of
        // statement the number is left over from an earlier one.
        return sqlite3_changes(m_db);
    }

    std::vector<SqlRow> query(std::string_view sql, const std::vector<SqlValue>& params) override
    {
        std::lock_guard lock(m_mutex);
        std::vector<SqlRow> rows;
        run(sql, params, &rows);
        return rows;
    }

    void transaction(const std::function<void()>& work) override
    {
        std::lock_guard lock(m_mutex);
        // IMMEDIATE takes the write lock at once, so work that reads first cannot fail later when
        // it starts to write. The recursive mutex would let work call transaction again, but
        // SQLite refuses a BEGIN inside a transaction.
        run("BEGIN IMMEDIATE", {}, nullptr);
        try {
            work();
        } catch (...) {
            run("ROLLBACK", {}, nullptr);
            throw;
        }
        run("COMMIT", {}, nullptr);
    }

    void checkpoint() override
    {
        std::lock_guard lock(m_mutex);
        run("PRAGMA wal_checkpoint(TRUNCATE)", {}, nullptr);
    }

private:
    void run(std::string_view sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows)
    {
        sqlite3_stmt* statement = nullptr;
        // The tail pointer is not asked for, so only the first statement in sql is run.
        if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr)
            != SQLITE_OK)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(m_db));
        for (size_t i = 0; i < params.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            if (const auto* s = std::get_if<std::string>(&params[i]))
                sqlite3_bind_text(
                    statement, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else if (const auto* n = std::get_if<int64_t>(&params[i]))
                sqlite3_bind_int64(statement, at, *n);
            else
                sqlite3_bind_null(statement, at);
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!rows)
                continue;
            SqlRow row;
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL:
                    row.emplace_back(nullptr);
                    break;
                case SQLITE_INTEGER:
                    row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, c)));
                    break;
                default: {
                    // The text is fetched before its byte count, because fetching may convert the
                    // value and change its length.
                    const auto* data
                        = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.emplace_back(
                        std::string(data ? data : "", sqlite3_column_bytes(statement, c)));
                }
                }
            }
            rows->push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE)
            throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
};

} // namespace

std::unique_ptr<Database> openSqliteDatabase(const std::string& path)
{
    return std::make_unique<SqliteDatabase>(path);
}

} // namespace tarnwick::service
