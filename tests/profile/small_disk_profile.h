// A profile on a disk of the test's own (support/small_disk.h) that fills for real: once it is
// locked, the profile's next write meets a full disk as SQLite and the kernel report it.
#pragma once

#include "support/small_disk.h"
#include "unwritable_profile.h"

#include <sqlite3.h>

#include <memory>

namespace tarnwick::test {

// Moves what the database's log holds into the database and empties the log, so that the next
// write grows the log again (SQLite writes a log it has moved over from its start, in blocks it
// has, which a full disk does not refuse): on the full disk it finds no block, as a write does
// that needs one.
inline bool emptyLog(const QString& database)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 10000);
    const int rc
        = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// A profile in `folder`'s small disk of `bytes` that `Profile::lock` fills and `Profile::unlock`
// empties again; null where no small disk can be had (`disk` then says why).
inline std::unique_ptr<Profile> profileOnSmallDisk(const QString& folder,
    std::shared_ptr<MemoryLocation> keychain, std::unique_ptr<SmallDisk>& disk, size_t bytes)
{
    disk = std::make_unique<SmallDisk>(folder.toStdString() + "-disk", bytes);
    if (!disk->mounted())
        return nullptr;
    SmallDisk* d = disk.get();
    auto p = std::make_unique<Profile>(QString::fromStdString(d->folder()) + "/p", keychain);
    p->refuse = [d, database = p->database()] { return emptyLog(database) && d->fill(); };
    p->allow = [d] { d->free(); };
    return p;
}

} // namespace tarnwick::test
