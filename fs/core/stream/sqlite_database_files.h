// The files that make up one SQLite database of the item store on disk, for starting over from an
// empty database. The store runs in WAL mode, so the main file alone is not the database: its
// write-ahead log, shared memory and journal, and the local-counter database beside it, all belong
// to the old state and must not meet a new main file.

#ifndef FS_CORE_STREAM_SQLITE_DATABASE_FILES_H_
#define FS_CORE_STREAM_SQLITE_DATABASE_FILES_H_

#include <string>
#include <vector>

namespace ombrel::fs {

// Every file that belongs to the database at `path`: the main file, its write-ahead log, shared
// memory and rollback journal, the local-counter database beside it with its own three, and the
// corruption marker.
std::vector<std::string> SqliteDatabaseFiles(const std::string& path);

// Deletes the files of SqliteDatabaseFiles that exist. Failures are logged and otherwise ignored:
// the caller starts over either way.
void DeleteSqliteDatabaseFiles(const std::string& path);

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_SQLITE_DATABASE_FILES_H_
