// The service's storage, behind one small interface in portable SQL: plain tables, TEXT and
// BIGINT columns, `?` parameters, no SQLite-only syntax in the statements the service runs. A
// server database (PostgreSQL) can stand behind it for a service many users share; only SQLite
// is built today.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::service {

using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;
using SqlRow = std::vector<SqlValue>;

class Database {
public:
    virtual ~Database() = default;

    // Runs one statement; returns the number of rows it changed.
    virtual int64_t execute(std::string_view sql, const std::vector<SqlValue>& params = {}) = 0;
    virtual std::vector<SqlRow> query(
        std::string_view sql, const std::vector<SqlValue>& params = {})
        = 0;
    // Runs `work` in one transaction, committed when it returns and rolled back when it throws.
    // Statements from other threads wait until it ends.
    virtual void transaction(const std::function<void()>& work) = 0;
    // Makes what deleted rows held unreadable on disk too: deleted content is overwritten as it
    // goes, and this moves every change from the write-ahead log into the database file and
    // empties the log. Called after erasing an account.
    virtual void checkpoint() = 0;

    // The first row of a query, if any.
    std::optional<SqlRow> queryOne(std::string_view sql, const std::vector<SqlValue>& params = {})
    {
        auto rows = query(sql, params);
        if (rows.empty())
            return std::nullopt;
        return std::move(rows.front());
    }
};

// Reading a column: text, integer, or null.
[[nodiscard]] std::string text(const SqlValue& value);
[[nodiscard]] int64_t integer(const SqlValue& value);
[[nodiscard]] bool isNull(const SqlValue& value);

// Opens (creating when absent) the SQLite database at `path`, in WAL mode. Throws
// std::runtime_error when it cannot.
std::unique_ptr<Database> openSqliteDatabase(const std::string& path);

} // namespace tarnwick::service
