// The file layer every profile database is opened through.
#pragma once

namespace tarnwick::core {

// The name of SQLite's own Unix layer with one guard added, registered on first use.
//
// SQLite keeps the index of a WAL database in its "-shm" file, mapped into memory, and writes
// to that mapping directly. Once the file system is read-only (remounted after an error) or the
// file is made immutable, such a write is not an error the library can report: the kernel ends
// the whole process with SIGBUS. The guard looks before each lock that precedes a write to the
// index; when the file can no longer be written it refuses the lock, so the statement fails
// with "attempt to write a readonly database" and the program goes on with what it had read.
const char* guardedVfsName();

} // namespace tarnwick::core
