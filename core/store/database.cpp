#include "store/database.h"

#include "bridge/core_error.h"
#include "store/guarded_vfs.h"

#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

enum class Refusal { none, unwritable, full };

// Whether the database file of `db`, its folder or its journal files refuse to be written (a
// read-only file system, immutable files, no permission). SQLite says only that it could not
// open a file when a journal file is refused, and the reason it last met is often not that one.
bool filesRefuseWrites(sqlite3* db)
{
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name)
        return false;
    const std::string file(name);
    const size_t slash = file.rfind('/');
    const std::string folder
        = slash == std::string::npos ? std::string(".") : file.substr(0, slash ? slash : 1);
    for (const std::string& path : {file, folder, file + "-wal", file + "-shm"})
        if (::access(path.c_str(), W_OK) != 0
            && (errno == EROFS || errno == EPERM || errno == EACCES))
            return true;
    return false;
}

// Whether the last failure on `db` says its files cannot be written (a read-only file system,
// immutable files, no permission) or that their disk is full, rather than that the statement or
// the data is at fault.
Refusal refusalOf(sqlite3* db)
{
    const int primary = sqlite3_extended_errcode(db) & 0xff;
    if (primary == SQLITE_FULL)
        return Refusal::full;
    if (primary == SQLITE_READONLY || primary == SQLITE_PERM)
        return Refusal::unwritable;
    if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN)
        return Refusal::none;
    switch (sqlite3_system_errno(db)) {
    case ENOSPC:
    case EDQUOT:
        return Refusal::full;
    case EROFS:
    case EPERM:
    case EACCES:
        return Refusal::unwritable;
    default:
        return filesRefuseWrites(db) ? Refusal::unwritable : Refusal::none;
    }
}

[[noreturn]] void raise(sqlite3* db, std::string message)
{
    switch (db ? refusalOf(db) : Refusal::none) {
    case Refusal::unwritable:
        throw ProfileUnwritableError(std::move(message));
    case Refusal::full:
        throw DiskFullError(std::move(message));
    case Refusal::none:
        break;
    }
    throw CoreError(std::move(message));
}

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    raise(db, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// `path` as a SQLite file URI with `query`: every byte but the unreserved ones and the slashes
// is percent-encoded, so no character of the path reads as a part of the URI.
std::string fileUri(const std::string& path, const char* query)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xf];
        }
    }
    return uri + "?" + query;
}

// A read-only connection to `uri` that has read the schema, or null (the connection closed).
sqlite3* openToRead(const std::string& uri, std::string& error)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(uri.c_str(), &db, flags, guardedVfsName()) == SQLITE_OK
        && sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr)
            == SQLITE_OK)
        return db;
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return nullptr;
}

} // namespace

Statement::Statement(sqlite3* db, std::string_view sql)
    : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr)
        != SQLITE_OK)
        fail(db, "Database statement failed");
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement& Statement::bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "Database bind failed");
    return *this;
}

Statement& Statement::bind(int index, const std::string& value)
{
    if (sqlite3_bind_text(
            m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        fail(m_db, "Database bind failed");
    return *this;
}

Statement& Statement::bind(int index, const Blob& value)
{
    if (sqlite3_bind_blob(
            m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        fail(m_db, "Database bind failed");
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        fail(m_db, "Database bind failed");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, "Database query failed");
}

void Statement::run()
{
    while (step()) { }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Statement::text(int column) const
{
    const auto* p = sqlite3_column_text(m_stmt, column);
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
             : std::string();
}

Blob Statement::blob(int column) const
{
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? Blob(p, p + n) : Blob();
}

std::optional<int64_t> Statement::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

Database::Database(const std::string& path)
    : m_path(path)
{
    // The profile is the user's alone: a new file is made private before anything is in it
    // (SQLite gives its journal files the same mode).
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, guardedVfsName()) != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw CoreError("Cannot open the database " + path + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 5000);
    try {
        exec("PRAGMA foreign_keys = ON");
        exec("PRAGMA journal_mode = WAL");
        // Deleted secrets must not linger in free pages of the file.
        exec("PRAGMA secure_delete = ON");
    } catch (...) {
        // A constructor that throws runs no destructor: the connection is closed here (a profile
        // whose files refuse writes fails on the journal mode).
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

Database::Database(const std::string& path, ReadOnly)
    : m_path(path)
{
    std::string error;
    // Only a log with something in it needs SQLite's index of it, which reading may make or
    // touch; the main file alone is read with no file made and nothing locked.
    struct stat log { };
    if (::stat((path + "-wal").c_str(), &log) == 0 && log.st_size > 0)
        m_db = openToRead(fileUri(path, "mode=ro"), error);
    if (!m_db)
        m_db = openToRead(fileUri(path, "mode=ro&immutable=1"), error);
    if (!m_db)
        throw CoreError("Cannot read the database " + path + ": " + error);
    sqlite3_busy_timeout(m_db, 5000);
}

Database::~Database()
{
    sqlite3_close_v2(m_db);
}

void Database::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message
            = "Database update failed: " + std::string(error ? error : "unknown error");
        sqlite3_free(error);
        raise(m_db, std::move(message));
    }
}

int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

Transaction::Transaction(Database& db)
    : m_db(db)
{
    m_db.exec("SAVEPOINT work");
}

Transaction::~Transaction()
{
    if (!m_done) {
        try {
            m_db.exec("ROLLBACK TO work");
            m_db.exec("RELEASE work");
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    m_db.exec("RELEASE work");
    m_done = true;
}

} // namespace tarnwick::core
