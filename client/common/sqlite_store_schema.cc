#include "client/common/sqlite_store_schema.h"

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/common/sqlite_schema_migration.h"
#include "client/common/sqlite_select_statement_builder.h"

namespace ombrel {

using plenko::ds::Status;

Status CreateTables(const options::InitializeOptions& options, MetricsDelegate* metrics_delegate,
                    sql::Database* db) {
  const int group = options.schema_group();
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate,
                              group == kSchemaGroupIos || group == kSchemaGroupFs, 3960009658u)) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  const std::string statements[] = {
      CreateItemsTableStatement(group),
      CreateStableParentsTableStatement(group),
      kCreateQueriesTable,
      kCreateTeamPlenkoQueryTable,
      kCreateOperationsTable,
      kCreatePropertiesTable,
      CreateItemPropertiesTableStatement(group),
      kCreateDeletedItemsTable,
      kCreateStableIdsTable,
      kCreateLocalStableIdsTable,
      kCreateWorkspacesTable,
      kCreateFolderFeaturesTable,
      kCreateItemWorkspacesTable,
      kCreateShortcutDetailsTable,
  };
  for (const std::string& sql : statements) {
    Status status = db->ExecuteQuery(sql, "create table");
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status CreateIndexesInternal(int schema_group, Tracer* tracer, sql::Database* db) {
  Trace trace;
  if (tracer != nullptr) trace = tracer->StartTrace("CreateIndexes", {}, OMBREL_FROM_HERE);
  const bool partial_supported = sql::SupportsPartialIndexes(sqlite3_libversion_number());
  for (const IndexInfo& index : kIndexes) {
    if ((index.schema_groups & schema_group) == 0) continue;
    if (index.partial && !partial_supported) {
      OMBREL_LOG(INFO) << "Skipping creation of unsupported partial index " << index.name
                       << ", performance may suffer";
      continue;
    }
    Status status = db->ExecuteQuery(index.statement, "create index");
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status DropIndexesInternal(int schema_group, sql::Database* db) {
  for (const IndexInfo& index : kIndexes) {
    if ((index.schema_groups & schema_group) == 0) continue;
    if (std::string(index.name) == kStableIdsCloudIdIndexName) continue;
    Status status =
        db->ExecuteQuery(absl::StrCat("DROP INDEX IF EXISTS ", index.name), "drop index");
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status InitializeItemDatabaseSchema(const options::InitializeOptions& options, Platform* platform,
                                    sql::Database* db, Tracer* tracer,
                                    MetricsDelegate* metrics_delegate,
                                    std::function<void()> on_disk_full,
                                    std::function<void()> on_corruption) {
  sql::Transaction txn = db->StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  Status status = MigrateSchema(kCurrentSchemaVersion, options, platform, db, tracer,
                                metrics_delegate, std::move(on_disk_full),
                                std::move(on_corruption));
  if (status != plenko::ds::SUCCESS && status != plenko::ds::PARTIAL_RESULTS) return status;
  status = CreateTables(options, metrics_delegate, db);
  if (status != plenko::ds::SUCCESS) return status;
  status = CreateIndexesInternal(options.schema_group(), tracer, db);
  if (status != plenko::ds::SUCCESS) return status;
  if (!txn.Commit()) {
    OMBREL_LOG(ERROR) << "Failed to commit initial transaction.";
    return txn.status();
  }
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
