#include "client/common/sqlite_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "client/common/item_util.h"
#include "client/base/errno_status.h"
#include "client/proto/content.pb.h"

namespace ombrel {

plenko::ds::Status SetIntegerProperty(const std::string& key, int64_t value, sql::Database* db) {
  sql::UpdateStatement update =
      db->CreateUpdateStatement("INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)",
                                "set integer property");
  if (update.status() != plenko::ds::SUCCESS) return update.status();
  if (!update.BindTextParam(key, 1, "") || !update.BindInt64Param(value, 2, "")) {
    return update.status();
  }
  update.Execute("");
  return update.status();
}

plenko::ds::ItemQueryResponse ListTeamPlenkoRootItems(
    sql::Database* db, const plenko::ds::TeamPlenkoQueryRequest& request) {
  plenko::ds::ItemQueryResponse response;
  auto fail = [&response](plenko::ds::Status status) {
    response.clear_item();
    response.set_status(status);
    return response;
  };
  sql::SelectStatement select = db->CreateSelectStatement(
      "SELECT proto FROM items WHERE stable_id = team_plenko_stable_id", "list roots");
  sql::QueryResult result = select.Execute("");
  for (const sql::Row& row : result) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
    if (item == nullptr || !ValidateItem(*item, nullptr)) {
      return fail(plenko::ds::PROTO_DESERIALIZATION_ERROR);
    }
    if (request.has_hidden() && item->team_plenko_root_data().hidden() != request.hidden()) {
      continue;
    }
    *response.add_item() = std::move(*item);
  }
  if (result.failed()) return fail(result.status());

  bool found = false;
  bool complete = false;
  const plenko::ds::Status status = ReadPropertyRow(
      "teamplenko_cache", db, &found,
      [&complete](const sql::Row& row) { complete = row.GetInt64(0) == 1; });
  if (status != plenko::ds::SUCCESS) return fail(status);
  response.set_status(complete ? plenko::ds::SUCCESS : plenko::ds::PARTIAL_RESULTS);
  return response;
}

using plenko::ds::Status;

Status NoDatabase() {
  OMBREL_LOG(ERROR) << "The connection this operation needs is not open";
  return plenko::ds::SQLITE_LOCAL_STORE_ERROR;
}

Status DeleteSqlite3DBFiles(const std::string& path) {
  Status result = plenko::ds::SUCCESS;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
      const Status status = ErrnoToStatus(errno);
      OMBREL_LOG(ERROR) << "Failed to delete database file " << file << ": "
                        << StatusString(status);
      if (result == plenko::ds::SUCCESS) result = status;
    }
  }
  return result;
}

Status ExecuteWithStableId(int64_t stable_id, const std::string& sql, sql::Database* db) {
  if (db == nullptr) return NoDatabase();
  sql::UpdateStatement update = db->CreateUpdateStatement(sql, "execute with stable id");
  if (update.status() != plenko::ds::SUCCESS) return update.status();
  if (!update.BindInt64Param(stable_id, 1, "stable id") || !update.Execute(sql)) {
    return update.status();
  }
  return plenko::ds::SUCCESS;
}

Status ReadPropertyRow(const std::string& key, sql::Database* db, bool* found,
                       const std::function<void(const sql::Row&)>& read) {
  if (db == nullptr) return NoDatabase();
  sql::SelectStatement select =
      db->CreateSelectStatement("SELECT value FROM properties WHERE property = ?", "read property");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindTextParam(key, 1, "property key")) return select.status();
  sql::QueryResult result = select.Execute("read property");
  if (result.failed()) return result.status();
  *found = !result.empty();
  if (*found) read(*result.begin());
  return plenko::ds::SUCCESS;
}

Status ReadPropertyInternal(const std::string& key, sql::Database* db, bool* found,
                            std::string* value) {
  return ReadPropertyRow(key, db, found, [value](const sql::Row& row) {
    sql::BlobView bytes = row.GetBlob(0);
    value->assign(bytes.data(), bytes.size());
  });
}

namespace {

// Writes one `properties` row; `bind` binds the value to parameter 2.
Status WriteProperty(const std::string& key, sql::Database* db,
                     const std::function<bool(sql::UpdateStatement*)>& bind) {
  if (db == nullptr) return NoDatabase();
  sql::UpdateStatement update = db->CreateUpdateStatement(
      "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)", "write property");
  if (update.status() != plenko::ds::SUCCESS) return update.status();
  if (!update.BindTextParam(key, 1, "property key") || !bind(&update) ||
      !update.Execute("write property")) {
    return update.status();
  }
  return plenko::ds::SUCCESS;
}

const std::string& CacheTypeKey() {
  static const std::string* const key =
      new std::string(GetGlobalPropertyKeyName(GlobalPropertyKey::CACHE_TYPE));
  return *key;
}

const std::string& LargestChangeIdKey() {
  static const std::string* const key =
      new std::string(GetGlobalPropertyKeyName(GlobalPropertyKey::LARGEST_CHANGE_ID));
  return *key;
}

}  // namespace

Status PersistPropertyInternal(const std::string& key, const std::string& value,
                               sql::Database* db) {
  return WriteProperty(key, db, [&value](sql::UpdateStatement* update) {
    return update->BindBlobParam(value, 2, "property value");
  });
}

Status GetLargestChangeIdInternal(int64_t* out, sql::Database* db) {
  bool found = false;
  int64_t value = -1;
  const Status status = ReadPropertyRow(LargestChangeIdKey(), db, &found,
                                        [&value](const sql::Row& row) { value = row.GetInt64(0); });
  if (status != plenko::ds::SUCCESS) return status;
  *out = value;
  return plenko::ds::SUCCESS;
}

Status SetLargestChangeIdInternal(int64_t value, sql::Database* db) {
  return WriteProperty(LargestChangeIdKey(), db, [value](sql::UpdateStatement* update) {
    return update->BindInt64Param(value, 2, "change id");
  });
}

Status SetCacheTypeInternal(CachedCorpusType cache_type, LocalStoreSharedData* shared_data,
                            sql::Database* db) {
  Status status = WriteProperty(CacheTypeKey(), db, [cache_type](sql::UpdateStatement* update) {
    return update->BindIntParam(static_cast<int32_t>(cache_type), 2, "cache type");
  });
  if (status == plenko::ds::SUCCESS) shared_data->SetCachedCorpusType(cache_type);
  return status;
}

Status GetCacheType(LocalStoreSharedData* shared_data, sql::Database* db,
                    MetricsDelegate* metrics_delegate, CachedCorpusType* out) {
  if (std::optional<CachedCorpusType> cached = shared_data->GetCachedCorpusType()) {
    *out = *cached;
    return plenko::ds::SUCCESS;
  }
  if (db == nullptr) return NoDatabase();
  bool found = false;
  int value = 0;
  const Status status = ReadPropertyRow(CacheTypeKey(), db, &found,
                                        [&value](const sql::Row& row) { value = row.GetInt(0); });
  if (status != plenko::ds::SUCCESS) {
    ReportFailedCheck(metrics_delegate, 3718450179u, "false", OMBREL_FROM_HERE);
    return status;
  }
  if (!found) {
    OMBREL_LOG(ERROR) << "Unset cache type. Falling back to FENCE_ONLY.";
    *out = FENCE_ONLY;
    return plenko::ds::SUCCESS;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate, CachedCorpusType_IsValid(value), 1195915261u);
  *out = static_cast<CachedCorpusType>(value);
  shared_data->SetCachedCorpusType(*out);
  return plenko::ds::SUCCESS;
}

Status GetItemByStableIdInternal(int64_t stable_id, const options::InitializeOptions& options,
                                 sql::Database* db, plenko::ds::Item* out) {
  if (db == nullptr) return NoDatabase();
  sql::SelectStatement select =
      db->CreateSelectStatement("SELECT proto FROM items WHERE stable_id = ?", "read item");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(stable_id, 1, "stable id")) return select.status();
  sql::QueryResult result = select.Execute("read item");
  if (result.failed()) return result.status();
  if (result.empty()) return plenko::ds::UNAVAILABLE_RESOURCE;
  auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, *result.begin());
  if (item == nullptr || ValidateContentEntries(*item) != plenko::ds::SUCCESS) {
    return plenko::ds::PROTO_DESERIALIZATION_ERROR;
  }
  out->Swap(item.get());
  const bool in_shared_store = out->team_plenko_stable_id() > 0 || !out->team_plenko_id().empty();
  if (!options.enable_subfolder_sharing() && in_shared_store && !IsTeamPlenkoRoot(*out) &&
      out->mime_type() == kFolderMimeType) {
    out->mutable_capabilities()->set_can_share(false);
  }
  return plenko::ds::SUCCESS;
}

Status GetStableIdByItemIdInternal(const std::string& item_id, sql::Database* db, int64_t* out) {
  if (item_id.empty()) return plenko::ds::EMPTY_ITEM_ID;
  if (absl::StartsWith(item_id, kLocalIdPrefix)) {
    *out = GetStableIdFromLocalId(item_id);
    return plenko::ds::SUCCESS;
  }
  if (db == nullptr) return NoDatabase();
  sql::SelectStatement select = db->CreateSelectStatement(
      "SELECT stable_id FROM stable_ids WHERE cloud_id = ?", "stable id by cloud id");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindTextParam(item_id, 1, "cloud id")) return select.status();
  sql::QueryResult result = select.Execute("stable id by cloud id");
  std::vector<int64_t> found;
  for (const sql::Row& row : result) found.push_back(row.GetInt64(0));
  // A step failure may have hidden a second row: no verdict from a partial read.
  if (result.failed()) return result.status();
  if (found.empty()) return plenko::ds::UNAVAILABLE_RESOURCE;
  if (found.size() > 1) {
    OMBREL_LOG(ERROR) << "More than 1 stable_id for item_id " << item_id;
    return plenko::ds::MULTIPLE_STABLE_IDS_FOUND;
  }
  *out = found.front();
  return plenko::ds::SUCCESS;
}

Status GetItemByItemIdInternal(const std::string& item_id,
                               const options::InitializeOptions& options, sql::Database* db,
                               plenko::ds::Item* out) {
  int64_t stable_id = 0;
  Status status = GetStableIdByItemIdInternal(item_id, db, &stable_id);
  if (status != plenko::ds::SUCCESS) return status;
  return GetItemByStableIdInternal(stable_id, options, db, out);
}

Status GetCloudIdByStableIdInternal(int64_t stable_id, sql::Database* db, std::string* out) {
  if (db == nullptr) return NoDatabase();
  sql::SelectStatement select = db->CreateSelectStatement(
      "SELECT cloud_id FROM stable_ids WHERE stable_id = ?", "cloud id by stable id");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(stable_id, 1, "stable id")) return select.status();
  sql::QueryResult result = select.Execute("cloud id by stable id");
  if (result.failed()) return result.status();
  if (result.empty()) return plenko::ds::UNAVAILABLE_RESOURCE;
  sql::BlobView cloud_id = result.begin()->GetBlob(0);
  if (cloud_id.empty()) return plenko::ds::MALFORMED_CLOUD_ID;
  out->assign(cloud_id.data(), cloud_id.size());
  return plenko::ds::SUCCESS;
}

Status IsLocalStableIdInternal(int64_t stable_id, sql::Database* db, bool* out) {
  if (db == nullptr) return NoDatabase();
  sql::SelectStatement select = db->CreateSelectStatement(
      "SELECT COUNT(stable_id) from local_stable_ids WHERE stable_id = ?", "is local stable id");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(stable_id, 1, "stable id")) return select.status();
  sql::QueryResult result = select.Execute("is local stable id");
  if (result.failed()) return result.status();
  *out = !result.empty() && result.begin()->GetInt64(0) == 1;
  return plenko::ds::SUCCESS;
}

Status GetStableIdsByQueryInternal(int64_t stable_id, const std::string& sql, sql::Database* db,
                                   std::vector<int64_t>* out) {
  if (db == nullptr) return NoDatabase();
  sql::SelectStatement select = db->CreateSelectStatement(sql, "stable ids by query");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(stable_id, 1, "stable id")) return select.status();
  sql::QueryResult result = select.Execute("stable ids by query");
  for (const sql::Row& row : result) out->push_back(row.GetInt64(0));
  return result.status();
}

namespace internal {

std::string DescribeColumnBytes(std::string_view bytes) {
  constexpr size_t kPrefix = 16;
  return absl::StrCat("(", bytes.size(), " bytes: ",
                      absl::BytesToHexString(absl::string_view(bytes.data(), std::min(bytes.size(), kPrefix))),
                      bytes.size() > kPrefix ? "...)" : ")");
}

}  // namespace internal
}  // namespace ombrel
