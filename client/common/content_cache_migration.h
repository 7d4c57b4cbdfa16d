// Brings a content cache written by an older version of the client up to the current layout.
//
// Layouts by schema version (the range database's SQLite user version):
//   1     content files directly in the cache root, ranges as chunk lists in table `chunk_table`;
//   2, 3  content files in the two-level folder tree (root/"d"+(id mod primary)/"d"+(id mod
//         secondary)/id), ranges still in `chunk_table`;
//   4     the folder tree, ranges as `ContentRangeList` rows in table `ranges` (current).
//
// Threading: runs on the cache's I/O executor, inside the range database's initial transaction,
// before the cache is usable; nothing else touches the root or the database meanwhile.

#ifndef CLIENT_COMMON_CONTENT_CACHE_MIGRATION_H_
#define CLIENT_COMMON_CONTENT_CACHE_MIGRATION_H_

#include <string>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

namespace options {
class ContentCacheOptions;
}  // namespace options

namespace sql {
class Database;
}  // namespace sql

// Migrates the cache at `root_directory` (folder counts from `options`) and its range database `db`
// from `old_version` to `new_version`, one step per version. SUCCESS when the versions are equal.
// A newer stored version than this build knows is UNSUPPORTED_SCHEMA_DOWNGRADE. On failure the
// caller rolls the transaction back, which undoes the database changes; files already moved into
// folders stay there, and a later run picks up the files still left in the root. Invalid folder
// counts (below 1) fail the move of a version-1 cache with INVALID_ARGUMENT before anything moves.
plenko::ds::Status MigrateContentCache(int old_version, int new_version,
                                       const std::string& root_directory,
                                       const options::ContentCacheOptions& options,
                                       sql::Database* db);

}  // namespace ombrel

#endif  // CLIENT_COMMON_CONTENT_CACHE_MIGRATION_H_
