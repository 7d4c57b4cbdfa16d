// Brings an item database from an older schema version to the one the program expects, one
// version at a time, inside the caller's transaction; and the statement with which the item store
// writes one row of `items`.
//
// The version lives in PRAGMA user_version. Version 0 is a new database (stamped only); 80 up to
// the target are migrated step by step; 1 to 79 (and negative) are emptied and stamped; a newer
// version is refused. Nothing is committed here: the caller commits after creating missing tables,
// or rolls back, which undoes every step's changes to the item database.
//
// Threading: runs on the thread that owns `db`; side databases that steps open are used and closed
// on the same thread before the step returns.

#ifndef CLIENT_COMMON_SQLITE_SCHEMA_MIGRATION_H_
#define CLIENT_COMMON_SQLITE_SCHEMA_MIGRATION_H_

#include <functional>
#include <string>

#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/sqlite_api.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// Migrates `db` to `target_version`. The caller must hold a transaction on `db`: without one the
// call answers SQLITE_TRANSACTION_NOT_STARTED and changes nothing, since a step failing halfway in
// autocommit mode would leave a half-migrated file. `platform`, `tracer` and `metrics_delegate` may
// be null. The callbacks are handed to the side databases that steps open.
plenko::ds::Status MigrateSchema(int target_version, const options::InitializeOptions& options,
                                 Platform* platform, sql::Database* db, Tracer* tracer,
                                 MetricsDelegate* metrics_delegate,
                                 std::function<void()> on_disk_full,
                                 std::function<void()> on_corruption);

// The INSERT OR REPLACE statement of one `items` row, with one named parameter per column
// (":id", ":stable_id", ...): 15 columns for FS, 28 for every other schema group.
std::string GetInsertItemSql(const options::InitializeOptions& options);

}  // namespace ombrel

#endif  // CLIENT_COMMON_SQLITE_SCHEMA_MIGRATION_H_
