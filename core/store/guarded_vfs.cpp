#include "store/guarded_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace tarnwick::core {

namespace {

constexpr const char* kName = "tarnwick-guarded";

// Lock offsets of the WAL index: the writer's is 0, the checkpointer's 1, recovery's 2, and
// those from 3 up are the readers' marks.
constexpr int kCheckpointLock = 1;
constexpr int kReadMarks = 3;

sqlite3_vfs g_vfs;
sqlite3_vfs* g_root = nullptr; // Not owned: SQLite's default Unix layer.

// One open file: our methods first, then the name it was opened by, then the file of the
// layer underneath, which SQLite sizes through szOsFile. SQLite allocates the whole at 8-byte
// alignment, so nothing here may ask for more.
struct GuardedFile {
    sqlite3_file base;
    const char* name; // Owned by SQLite until xClose.
    alignas(void*) unsigned char real[1];
};
static_assert(alignof(GuardedFile) <= 8, "SQLite gives a file object 8-byte alignment");

sqlite3_file* realOf(sqlite3_file* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<GuardedFile*>(file)->real);
}

// False when a write to the mapped index would fault: the file system holding it is read-only,
// or the file is immutable or append-only. An index not yet made is left to SQLite.
bool indexWritable(const char* databasePath)
{
    if (!databasePath)
        return true;
    const std::string index = std::string(databasePath) + "-shm";
    struct statvfs fs { };
    if (::statvfs(index.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return false;
    struct statx attributes { };
    if (::statx(AT_FDCWD, index.c_str(), 0, STATX_BASIC_STATS, &attributes) != 0)
        return true;
    constexpr auto kLocked = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    return (attributes.stx_attributes & attributes.stx_attributes_mask & kLocked) == 0;
}

int shmLock(sqlite3_file* file, int offset, int n, int flags)
{
    sqlite3_file* real = realOf(file);
    if ((flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE)
        && !indexWritable(reinterpret_cast<GuardedFile*>(file)->name)) {
        // A reader that cannot claim a mark of its own reads through one already set, and a
        // checkpoint that cannot start waits for a later one; a writer is refused.
        return offset >= kReadMarks || offset == kCheckpointLock ? SQLITE_BUSY : SQLITE_READONLY;
    }
    return real->pMethods->xShmLock(real, offset, n, flags);
}

int closeFile(sqlite3_file* file)
{
    sqlite3_file* real = realOf(file);
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

#define TARNWICK_FORWARD(method, params, args)                                                     \
    int method params                                                                              \
    {                                                                                              \
        sqlite3_file* real = realOf(file);                                                         \
        return real->pMethods->method args;                                                        \
    }

TARNWICK_FORWARD(xRead, (sqlite3_file * file, void* buffer, int amount, sqlite3_int64 offset),
    (real, buffer, amount, offset))
TARNWICK_FORWARD(xWrite,
    (sqlite3_file * file, const void* buffer, int amount, sqlite3_int64 offset),
    (real, buffer, amount, offset))
TARNWICK_FORWARD(xTruncate, (sqlite3_file * file, sqlite3_int64 size), (real, size))
TARNWICK_FORWARD(xSync, (sqlite3_file * file, int flags), (real, flags))
TARNWICK_FORWARD(xFileSize, (sqlite3_file * file, sqlite3_int64* size), (real, size))
TARNWICK_FORWARD(xLock, (sqlite3_file * file, int level), (real, level))
TARNWICK_FORWARD(xUnlock, (sqlite3_file * file, int level), (real, level))
TARNWICK_FORWARD(xCheckReservedLock, (sqlite3_file * file, int* out), (real, out))
TARNWICK_FORWARD(xFileControl, (sqlite3_file * file, int op, void* arg), (real, op, arg))
TARNWICK_FORWARD(xSectorSize, (sqlite3_file * file), (real))
TARNWICK_FORWARD(xDeviceCharacteristics, (sqlite3_file * file), (real))
TARNWICK_FORWARD(xShmMap,
    (sqlite3_file * file, int page, int pageSize, int extend, void volatile** out),
    (real, page, pageSize, extend, out))
TARNWICK_FORWARD(xShmUnmap, (sqlite3_file * file, int deleteFlag), (real, deleteFlag))
TARNWICK_FORWARD(xFetch, (sqlite3_file * file, sqlite3_int64 offset, int amount, void** out),
    (real, offset, amount, out))
TARNWICK_FORWARD(xUnfetch, (sqlite3_file * file, sqlite3_int64 offset, void* p), (real, offset, p))

#undef TARNWICK_FORWARD

void shmBarrier(sqlite3_file* file)
{
    sqlite3_file* real = realOf(file);
    real->pMethods->xShmBarrier(real);
}

// The same methods at each version the layer underneath may give a file.
constexpr sqlite3_io_methods methodsAt(int version)
{
    return {
        version,
        &closeFile,
        &xRead,
        &xWrite,
        &xTruncate,
        &xSync,
        &xFileSize,
        &xLock,
        &xUnlock,
        &xCheckReservedLock,
        &xFileControl,
        &xSectorSize,
        &xDeviceCharacteristics,
        &xShmMap,
        &shmLock,
        &shmBarrier,
        &xShmUnmap,
        &xFetch,
        &xUnfetch,
    };
}

const sqlite3_io_methods kMethods[] = {methodsAt(1), methodsAt(2), methodsAt(3)};

int openFile(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* guarded = reinterpret_cast<GuardedFile*>(file);
    guarded->base.pMethods = nullptr;
    guarded->name = name;
    sqlite3_file* real = realOf(file);
    real->pMethods = nullptr;
    const int rc = g_root->xOpen(g_root, name, real, flags, outFlags);
    // Only a file the layer underneath opened gets methods, so SQLite closes only those; they
    // are offered at the version the file underneath has, so SQLite asks for nothing more.
    if (real->pMethods) {
        const int version = real->pMethods->iVersion < 1 ? 1 : real->pMethods->iVersion;
        guarded->base.pMethods = &kMethods[(version > 3 ? 3 : version) - 1];
    }
    return rc;
}

} // namespace

const char* guardedVfsName()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_root = sqlite3_vfs_find(nullptr);
        g_vfs = *g_root;
        g_vfs.zName = kName;
        g_vfs.pNext = nullptr;
        g_vfs.szOsFile = static_cast<int>(offsetof(GuardedFile, real)) + g_root->szOsFile;
        g_vfs.xOpen = &openFile;
        sqlite3_vfs_register(&g_vfs, 0);
    });
    return kName;
}

} // namespace tarnwick::core
