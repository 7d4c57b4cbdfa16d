// The item store's database set-up: inside one transaction, migrate the schema to the current
// version, create the tables still missing and the indexes of the store's schema group, then
// commit. A failed migration is never committed: the file keeps its last committed state.
//
// Threading: on the thread that owns `db`.

#ifndef CLIENT_COMMON_SQLITE_STORE_SCHEMA_H_
#define CLIENT_COMMON_SQLITE_STORE_SCHEMA_H_

#include <functional>

#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"
#include "client/common/sqlite_api.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

// Creates every table of the current schema that is missing, in the store's order. A schema
// group other than IOS and FS is a failed check and answers INVALID_ARGUMENT: its statements
// would build a store that cannot work.
plenko::ds::Status CreateTables(const options::InitializeOptions& options,
                                MetricsDelegate* metrics_delegate, sql::Database* db);

// Creates the indexes that apply to `schema_group`, in table order; partial indexes only where
// SQLite supports them.
plenko::ds::Status CreateIndexesInternal(int schema_group, Tracer* tracer, sql::Database* db);

// Drops the indexes that apply to `schema_group`, except the stable-id index.
plenko::ds::Status DropIndexesInternal(int schema_group, sql::Database* db);

// Migrate, create tables and indexes and commit, on an open item database.
plenko::ds::Status InitializeItemDatabaseSchema(const options::InitializeOptions& options,
                                                Platform* platform, sql::Database* db,
                                                Tracer* tracer, MetricsDelegate* metrics_delegate,
                                                std::function<void()> on_disk_full,
                                                std::function<void()> on_corruption);

}  // namespace ombrel

#endif  // CLIENT_COMMON_SQLITE_STORE_SCHEMA_H_
