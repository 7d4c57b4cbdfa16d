// Local-only properties read back from their rows, and the account-wide (corpus) properties.

#include <map>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_util.h"

namespace ombrel::internal {

using plenko::ds::LocalOnlyProperty;
using plenko::ds::Status;

namespace {

// A row of (key, value, value_type) as a property; false for an unknown value type.
bool ParseLocalPropertyRow(const sql::Row& row, LocalOnlyProperty* property) {
  property->set_key(row.GetString(0));
  switch (row.GetInt(2)) {
    case 1:
      property->set_bool_value(row.GetInt64(1) != 0);
      return true;
    case 2:
      property->set_int64_value(row.GetInt64(1));
      return true;
    case 3:
      property->set_string_value(row.GetString(1));
      return true;
    case 4: {
      sql::BlobView bytes = row.GetBlob(1);
      property->set_binary_value(std::string(bytes.data(), bytes.size()));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void SqliteStoreImpl::GetCorpusLocalProperty(
    const std::string& key, std::function<void(Status, LocalOnlyProperty)> callback) {
  if (IsGlobalPropertyKey(key)) {
    OMBREL_LOG(ERROR) << "Cannot query for internal corpus local property.";
    return callback(plenko::ds::INVALID_ARGUMENT, {});
  }
  bool found = false;
  std::string bytes;
  Status status = ReadPropertyInternal(key, db_.get(), &found, &bytes);
  if (status != plenko::ds::SUCCESS) return callback(status, {});
  if (!found) return callback(plenko::ds::UNAVAILABLE_RESOURCE, {});
  LocalOnlyProperty property;
  // Written partially, so read partially: a property stored without its key reads back as stored.
  if (!property.ParsePartialFromString(bytes)) {
    OMBREL_LOG(ERROR) << "Malformed corpus local property";
    return callback(plenko::ds::PROTO_DESERIALIZATION_ERROR, {});
  }
  callback(plenko::ds::SUCCESS, std::move(property));
}

void SqliteStoreImpl::PersistCorpusLocalProperty(const LocalOnlyProperty& property,
                                                 StatusCallback callback) {
  if (IsGlobalPropertyKey(property.key())) {
    OMBREL_LOG(ERROR) << "Cannot modify internal corpus local property.";
    return callback(plenko::ds::INVALID_ARGUMENT);
  }
  callback(PersistPropertyInternal(property.key(), property.SerializePartialAsString(), db_.get()));
}

Status SqliteStoreImpl::MergeLocalProperties(plenko::ds::Item* item) {
  if (!item->has_stable_id()) {
    ReportFailedCheck(metrics_delegate_, 4006279645u, "false", OMBREL_FROM_HERE);
    return plenko::ds::MISSING_STABLE_ID;
  }
  if (db_ == nullptr) return NoDatabase();
  sql::SelectStatement select = db_->CreateSelectStatement(
      "SELECT key, value, value_type FROM item_properties WHERE item_stable_id = ?",
      "merge properties");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(item->stable_id(), 1, "stable id")) return select.status();
  std::map<std::string, LocalOnlyProperty> merged;
  sql::QueryResult result = select.Execute("merge properties");
  for (const sql::Row& row : result) {
    LocalOnlyProperty property;
    if (!ParseLocalPropertyRow(row, &property)) {
      OMBREL_LOG(ERROR) << "Unsupported property value type";
      ReportFailedCheck(metrics_delegate_, 654596020u,
                        "false && \"The item should be validated upon insertion.\"",
                        OMBREL_FROM_HERE);
      return plenko::ds::INVALID_ARGUMENT;
    }
    merged.emplace(property.key(), std::move(property));
  }
  if (result.failed()) return result.status();
  for (const LocalOnlyProperty& property : item->property()) merged[property.key()] = property;
  item->clear_property();
  for (auto& [key, property] : merged) *item->add_property() = std::move(property);
  const LocalOnlyProperty* pinned =
      FindLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::PINNED), *item);
  if (pinned != nullptr) {
    item->mutable_offline_data()->set_pinned(pinned->bool_value());
    item->mutable_offline_data()->set_available_offline(pinned->bool_value());
  }
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::GetLocalProperty(int64_t item_stable_id, const std::string& key,
                                         LocalOnlyProperty* property) {
  if (db_ == nullptr) return NoDatabase();
  sql::SelectStatement select = db_->CreateSelectStatement(
      "SELECT key, value, value_type FROM item_properties WHERE item_stable_id = ? AND key = ?",
      "local property");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (!select.BindInt64Param(item_stable_id, 1, "stable id") ||
      !select.BindTextParam(key, 2, "key")) {
    return select.status();
  }
  sql::QueryResult result = select.Execute("local property");
  if (result.failed()) return result.status();
  if (result.empty()) return plenko::ds::UNAVAILABLE_RESOURCE;
  LocalOnlyProperty read;
  if (!ParseLocalPropertyRow(*result.begin(), &read)) {
    ReportFailedCheck(metrics_delegate_, 2399650623u, "false && \"Bad property type.\"",
                      OMBREL_FROM_HERE);
    return plenko::ds::PROTO_DESERIALIZATION_ERROR;
  }
  *property = std::move(read);
  return plenko::ds::SUCCESS;
}

Status SqliteStoreImpl::MigrateLocalPropertyKeys(
    const plenko::ds::LocalPropertyMigrateRequest& request) {
  if (db_ == nullptr) return NoDatabase();
  if (!request.has_corpus_property() || !request.has_prefix() ||
      IsGlobalPropertyKey(request.corpus_property())) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  bool marked = false;
  std::string ignored;
  Status status = ReadPropertyInternal(request.corpus_property(), db_.get(), &marked, &ignored);
  if (status != plenko::ds::SUCCESS) return status;
  if (marked) return plenko::ds::NO_OP;

  // The `remove` entries are LIKE patterns by design; each goes in as a bound parameter, in
  // chunks well under SQLite's parameter limit.
  constexpr int kPatternsPerStatement = 500;
  for (int first = 0; first < request.remove_size(); first += kPatternsPerStatement) {
    const int count = std::min(kPatternsPerStatement, request.remove_size() - first);
    std::vector<std::string> terms(count, "key LIKE ?");
    sql::UpdateStatement remove = db_->CreateUpdateStatement(
        absl::StrCat("DELETE FROM item_properties WHERE ", absl::StrJoin(terms, " OR ")),
        "remove properties");
    if (remove.status() != plenko::ds::SUCCESS) return remove.status();
    for (int i = 0; i < count; ++i) {
      if (!remove.BindTextParam(request.remove(first + i), i + 1, "pattern")) {
        return remove.status();
      }
    }
    if (!remove.Execute("remove properties")) return remove.status();
  }

  // The prefix is compared as bytes (substr), not with LIKE: its '%' and '_' would be wildcards
  // and LIKE ignores ASCII case, so keys would be skipped or prefixed twice.
  const std::vector<std::string> known_keys = GetAllLocalPropertyKeyNames();
  std::vector<std::string> placeholders(known_keys.size(), "?");
  sql::UpdateStatement rename = db_->CreateUpdateStatement(
      absl::StrCat("UPDATE item_properties SET key = ?1 || key WHERE substr(key, 1, length(?1)) "
                   "!= ?1 AND key NOT IN (",
                   absl::StrJoin(placeholders, ","), ")"),
      "prefix properties");
  if (rename.status() != plenko::ds::SUCCESS) return rename.status();
  if (!rename.BindTextParam(request.prefix(), 1, "prefix")) return rename.status();
  for (size_t i = 0; i < known_keys.size(); ++i) {
    if (!rename.BindTextParam(known_keys[i], static_cast<int>(i) + 2, "known key")) {
      return rename.status();
    }
  }
  if (!rename.Execute("prefix properties")) return rename.status();

  // The items are read to the end before any is rewritten on the same connection.
  std::vector<plenko::ds::Item> items;
  {
    sql::SelectStatement select = db_->CreateSelectStatement(
        "SELECT items.proto FROM items JOIN item_properties ON items.stable_id = "
        "item_properties.item_stable_id WHERE substr(item_properties.key, 1, length(?1)) = ?1",
        "prefixed items");
    if (select.status() != plenko::ds::SUCCESS) return select.status();
    if (!select.BindTextParam(request.prefix(), 1, "prefix")) return select.status();
    std::set<int64_t> seen;
    sql::QueryResult result = select.Execute("prefixed items");
    for (const sql::Row& row : result) {
      auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
      if (item == nullptr || ValidateContentEntries(*item) != plenko::ds::SUCCESS) continue;
      if (seen.insert(item->stable_id()).second) items.push_back(std::move(*item));
    }
    if (result.failed()) return result.status();
  }
  for (plenko::ds::Item& item : items) {
    item.clear_property();
    status = MergeLocalProperties(&item);
    if (status != plenko::ds::SUCCESS) return status;
    status = PersistItem(&item, {true, true, true, true});
    if (status != plenko::ds::SUCCESS) return status;
  }
  return PersistPropertyInternal(request.corpus_property(), "true", db_.get());
}

}  // namespace ombrel::internal
