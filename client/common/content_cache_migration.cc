#include "client/common/content_cache_migration.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/content_range_db.h"
#include "client/common/sqlite_api.h"
#include "client/common/sqlite_util.h"
#include "client/proto/content.pb.h"
#include "client/proto/options.pb.h"
#include "client/proto_util/content_chunks.h"

namespace ombrel {
namespace {

using plenko::ds::Status;

bool CreatedOrAlreadyThere(Status status) {
  return status == plenko::ds::SUCCESS || status == plenko::ds::FILE_EXISTS;
}

// Moves the content files of a version-1 cache from the root into the folder tree.
Status MigrateToSchemaV2(const ContentCacheLayout& layout) {
  std::vector<filesystem::FileMetadata> listing;
  Status status = filesystem::ListDirMetadata(layout.root(), &listing, /*follow_symlinks=*/false);
  if (status != plenko::ds::SUCCESS) return status;

  for (int p = 0; p < layout.primary_folder_count(); ++p) {
    status = filesystem::CreateDir(layout.PrimaryDir(p));
    if (!CreatedOrAlreadyThere(status)) return status;
  }

  std::set<std::string> folders_made;
  for (const filesystem::FileMetadata& file : listing) {
    if (file.type != filesystem::REGULAR_FILE) continue;
    const int64_t id = ContentCacheLayout::IdForPath(file.path);
    if (id <= 0) continue;
    const std::string folder = layout.EntryDirForId(id);
    if (folders_made.insert(folder).second) {
      status = filesystem::CreateDir(folder);
      if (!CreatedOrAlreadyThere(status)) {
        OMBREL_LOG(ERROR) << "Failed to create folder " << folder;
        return status;
      }
    }
    const std::string target = layout.PathForId(id);
    status = filesystem::Rename(file.path, target);
    if (!CreatedOrAlreadyThere(status)) {
      OMBREL_LOG(ERROR) << "Failed to move file from " << file.path << " to " << target;
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

Status StoreRanges(int64_t id, const ContentRangeList& ranges, sql::Database* db) {
  const std::string error_text = "Range update";
  sql::UpdateStatement insert = db->CreateUpdateStatement(ContentRangeDb::kInsertSql, error_text);
  std::string blob;
  ranges.SerializePartialToString(&blob);
  if (insert.BindInt64Param(id, 1, error_text) && insert.BindBlobParam(blob, 2, error_text) &&
      insert.Execute(error_text)) {
    return plenko::ds::SUCCESS;
  }
  // A statement that stepped to a row keeps SUCCESS; it still wrote nothing.
  return insert.status() == plenko::ds::SUCCESS ? plenko::ds::GENERIC_ERROR : insert.status();
}

// Rewrites the chunk lists of `chunk_table` as range lists in `ranges` and drops the old table.
Status MigrateToSchemaV4(sql::Database* db) {
  Status status = db->ExecuteQuery(ContentRangeDb::kCreateTableSql, "Create range table");
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not create range table: " << StatusString(status);
    return status;
  }

  sql::SelectStatement select =
      db->CreateSelectStatement("SELECT item_path,chunks FROM chunk_table", "Chunk retrieval");
  sql::QueryResult rows = select.Execute("Chunk retrieval");
  if (rows.failed()) {
    OMBREL_LOG(ERROR) << "Chunk retrieval failed: " << StatusString(rows.status());
    return rows.status();
  }
  for (const sql::Row& row : rows) {
    const int64_t id = row.GetInt64(0);
    // A chunk without both ends is as unusable as bytes that do not parse.
    const std::unique_ptr<ContentChunkList> chunks =
        internal::ParseProtoStringFromColumn<ContentChunkList>(1, row);
    if (chunks == nullptr || !chunks->IsInitialized()) {
      OMBREL_LOG(INFO) << "Failed to deserialize chunks list; skipping entity";
      continue;
    }
    // Holes out of order or overlapping are refused with the other invalid lists: their
    // complement would mark bytes that were never written as present.
    ContentRangeList ranges;
    const ChunkConversion conversion = ConvertChunkListToRangeList(*chunks, &ranges);
    if (conversion != ChunkConversion::kConverted) {
      OMBREL_LOG(INFO) << ChunkConversionSkipMessage(conversion);
      continue;
    }
    status = StoreRanges(id, ranges, db);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Range updates failed: " << StatusString(status);
      return status;
    }
  }
  // A step that failed in the middle of the rows ends the loop early; it must not pass for the end.
  if (rows.failed()) {
    OMBREL_LOG(ERROR) << "Chunk retrieval failed: " << StatusString(rows.status());
    return rows.status();
  }

  status = db->ExecuteQuery("DROP TABLE chunk_table", "Drop chunk table");
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not drop chunk table: " << StatusString(status);
    return status;
  }
  return plenko::ds::SUCCESS;
}

Status RunStep(int version, const std::string& root, const options::ContentCacheOptions& options,
               sql::Database* db) {
  switch (version) {
    case 0:
    case 2:
      return plenko::ds::SUCCESS;
    case 1:
      // Entry paths divide by the folder counts; a count below 1 would divide by zero or name
      // folders "d-3", and no cache was ever laid out that way.
      if (!ContentCacheLayout::ValidFolderCounts(options.primary_folder_count(),
                                                 options.secondary_folder_count())) {
        OMBREL_LOG(ERROR) << "Invalid content cache folder counts: "
                          << options.primary_folder_count() << ", "
                          << options.secondary_folder_count();
        return plenko::ds::INVALID_ARGUMENT;
      }
      return MigrateToSchemaV2(ContentCacheLayout(root, options.primary_folder_count(),
                                                  options.secondary_folder_count()));
    case 3:
      return MigrateToSchemaV4(db);
    default:
      OMBREL_LOG(ERROR) << "Unhandled schema version during migration: " << version;
      return plenko::ds::GENERIC_ERROR;
  }
}

}  // namespace

Status MigrateContentCache(int old_version, int new_version, const std::string& root_directory,
                           const options::ContentCacheOptions& options, sql::Database* db) {
  if (old_version != new_version) {
    OMBREL_LOG(INFO) << "Outdated content cache. Migrating from old version (" << old_version
                     << ") to new version (" << new_version << ")";
  }
  if (new_version < old_version) {
    OMBREL_LOG(ERROR) << "Schema downgrades are not supported";
    return plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE;
  }
  for (int version = old_version; version < new_version; ++version) {
    const Status status = RunStep(version, root_directory, options, db);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to migrate from schema v" << version << " to v" << version + 1
                        << ": " << StatusString(status);
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
