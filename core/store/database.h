// A thin, parameterised layer over one SQLite database file. Every value reaches SQL through a
// bound parameter; statement text is always a constant of the calling code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::core {

using Blob = std::vector<uint8_t>;

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in the SQL text (?1, ?2, ...).
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, const Blob& value);
    Statement& bindNull(int index);
    template <class T> Statement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }

    // True while a row is available.
    bool step();
    // Runs to completion (for statements that return no rows).
    void run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] int64_t integer(int column) const;
    [[nodiscard]] std::string text(int column) const;
    [[nodiscard]] Blob blob(int column) const;
    [[nodiscard]] std::optional<int64_t> optionalInteger(int column) const;
    [[nodiscard]] std::optional<std::string> optionalText(int column) const;

private:
    sqlite3* m_db; // Not owned.
    sqlite3_stmt* m_stmt = nullptr; // Owned.
};

class Database {
public:
    // Opens (creating when absent) the database file. Throws CoreError.
    explicit Database(const std::string& path);
    // Picks the constructor below.
    struct ReadOnly { };
    // Opens the database file only to read it, writing nothing of it, also where it can't be
    // written (a read-only file system, immutable files, a full disk): with its write-ahead log
    // when it has one, else (or where the log can't be read without writing) as the main file
    // alone. Never makes the file. Throws CoreError when it can't be read.
    Database(const std::string& path, ReadOnly);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Statement prepare(std::string_view sql) { return Statement(m_db, sql); }
    // Runs constant SQL without parameters (schema, pragmas, transactions).
    void exec(const char* sql);
    [[nodiscard]] int64_t lastInsertId() const;
    [[nodiscard]] int changes() const;
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    sqlite3* m_db = nullptr; // Owned.
    std::string m_path;
};

// Commits on commit(); rolls back when left without committing. Nests (a savepoint).
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& m_db;
    bool m_done = false;
};

} // namespace tarnwick::core
