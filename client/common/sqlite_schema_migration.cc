#include "client/common/sqlite_schema_migration.h"

#include <charconv>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/local_counter_store.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_util.h"
#include "client/proto/content.pb.h"
#include "client/proto/operation.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {
namespace {

using plenko::ds::Status;
using sql::Database;
using sql::QueryResult;
using sql::Row;
using sql::SelectStatement;
using sql::Statement;
using sql::UpdateStatement;

constexpr int kOldestMigratedVersion = 80;
constexpr int kNewestStepSource = 115;

const char* const kTablesDroppedWhenTooOld[] = {
    "properties", "queries",    "parents",       "stable_parents", "spaces",
    "operations", "notifications", "prefetched_cloud_ids", "items", "deleted_items",
    "stable_ids", "teamplenkos", "teamplenko_query", "item_properties"};

// What every step gets; each takes what it needs.
struct StepContext {
  int schema_group;
  const options::InitializeOptions* options;
  Platform* platform;
  Database* db;
  Tracer* tracer;
  MetricsDelegate* metrics;
  std::function<void()> on_disk_full;
  std::function<void()> on_corruption;
};

using Binder = std::function<bool(Statement*)>;

// Prepares, binds and runs one update statement; its status.
Status RunUpdate(Database* db, const std::string& sql, const Binder& bind) {
  UpdateStatement update = db->CreateUpdateStatement(sql, "");
  if (update.status() != plenko::ds::SUCCESS) return update.status();
  if (bind && !bind(&update)) return update.status();
  update.Execute("");
  return update.status();
}

// Runs a select and hands each row to `visit`, stopping at the first status other than SUCCESS.
// A failure while stepping through the rows is returned too: a partial pass over a table must never
// read as a complete one.
Status ForEachRow(Database* db, const std::string& sql, const Binder& bind,
                  const std::function<Status(const Row&)>& visit) {
  SelectStatement select = db->CreateSelectStatement(sql, "");
  if (select.status() != plenko::ds::SUCCESS) return select.status();
  if (bind && !bind(&select)) return select.status();
  QueryResult result = select.Execute("");
  for (const Row& row : result) {
    Status status = visit(row);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return result.status();
}

Status RunAll(Database* db, std::initializer_list<const char*> statements) {
  for (const char* sql : statements) {
    Status status = db->ExecuteQuery(sql, "");
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status WriteOperation(Database* db, const Operation& operation) {
  return RunUpdate(db, "INSERT OR REPLACE INTO operations (id, proto) VALUES (?,?)",
                   [&](Statement* s) {
                     return s->BindInt64Param(operation.id(), 1, "") &&
                            s->BindBlobParam(operation.SerializePartialAsString(), 2, "");
                   });
}

// Reads every stored operation first, so that rewriting them never disturbs the pass over them.
Status LoadOperations(Database* db, std::vector<Operation>* out) {
  return ForEachRow(db, "SELECT proto FROM operations", nullptr, [&](const Row& row) {
    if (auto operation = internal::ParseProtoStringFromColumn<Operation>(0, row)) {
      out->push_back(std::move(*operation));
    }
    return plenko::ds::SUCCESS;
  });
}

Status ForEachOperation(Database* db, const std::function<Status(Operation*)>& visit) {
  std::vector<Operation> operations;
  Status status = LoadOperations(db, &operations);
  if (status != plenko::ds::SUCCESS) return status;
  for (Operation& operation : operations) {
    status = visit(&operation);
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

// Binds a local-only property's value (the first present of bool, int64, string, bytes) at
// `position` and its kind at `position + 1`. False when the property holds no value.
bool BindPropertyValue(const plenko::ds::LocalOnlyProperty& property, Statement* s, int position,
                       bool* has_value) {
  *has_value = true;
  if (property.has_bool_value()) {
    return s->BindBoolParam(property.bool_value(), position, "") &&
           s->BindIntParam(1, position + 1, "");
  }
  if (property.has_int64_value()) {
    return s->BindInt64Param(property.int64_value(), position, "") &&
           s->BindIntParam(2, position + 1, "");
  }
  if (property.has_string_value()) {
    return s->BindTextParam(property.string_value(), position, "") &&
           s->BindIntParam(3, position + 1, "");
  }
  if (property.has_binary_value()) {
    return s->BindBlobParam(property.binary_value(), position, "") &&
           s->BindIntParam(4, position + 1, "");
  }
  *has_value = false;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Steps to 93.

Status MigrateToSchemaV82(const StepContext& c) {
  return c.db->ExecuteQuery("DROP TABLE IF EXISTS parents", "");
}

Status MigrateToSchemaV83(const StepContext& c) {
  Database* db = c.db;
  std::unordered_map<std::string, LocalContentEntry> entries;
  Status status = ForEachRow(
      db,
      "SELECT item_id, key, value FROM item_properties WHERE key in ('cid', "
      "'cached-revision-id', 'cached-revision-size')",
      nullptr, [&](const Row& row) {
        std::string item_id = row.GetString(0);
        std::string key = row.GetString(1);
        LocalContentEntry& entry = entries[item_id];
        entry.set_item_id(item_id);
        if (key == "cid") {
          entry.set_id(row.GetInt64(2));
        } else if (key == "cached-revision-id") {
          entry.set_revision_id(row.GetString(2));
        } else if (key == "cached-revision-size") {
          entry.set_revision_size(row.GetInt64(2));
        }
        return plenko::ds::SUCCESS;
      });
  if (status != plenko::ds::SUCCESS) return status;

  for (const auto& [item_id, entry] : entries) {
    const std::string serialized = entry.SerializePartialAsString();
    status = RunUpdate(
        db, "INSERT OR REPLACE INTO item_properties (item_id, key, value, value_type) VALUES "
            "(?,?,?,?)",
        [&](Statement* s) {
          return s->BindTextParam(item_id, 1, "") && s->BindTextParam("content-entry", 2, "") &&
                 s->BindBlobParam(serialized, 3, "") && s->BindIntParam(4, 4, "");
        });
    if (status != plenko::ds::SUCCESS) return status;

    std::unique_ptr<plenko::ds::Item> item;
    bool seen = false;
    status = ForEachRow(
        db, "SELECT proto FROM items WHERE id = ?",
        [&](Statement* s) { return s->BindTextParam(item_id, 1, ""); },
        [&](const Row& row) {
          OMBREL_CHECK_WITH_CODE(c.metrics, !seen, 1628188021u);
          seen = true;
          item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
          OMBREL_CHECK_WITH_CODE(c.metrics, item != nullptr, 3753576378u);
          return plenko::ds::SUCCESS;
        });
    if (status != plenko::ds::SUCCESS) return status;
    if (item == nullptr) continue;

    auto* properties = item->mutable_property();
    for (const char* key : {"cid", "cached-revision-id", "cached-revision-size"}) {
      for (int i = 0; i < properties->size(); ++i) {
        if (properties->Get(i).key() != key) continue;
        properties->SwapElements(i, properties->size() - 1);
        properties->RemoveLast();
        break;
      }
    }
    plenko::ds::LocalOnlyProperty* content = item->add_property();
    content->set_key("content-entry");
    content->set_binary_value(serialized);
    status = RunUpdate(db, "UPDATE items SET proto = ? WHERE id = ?", [&](Statement* s) {
      return s->BindBlobParam(item->SerializePartialAsString(), 1, "") &&
             s->BindTextParam(item_id, 2, "");
    });
    if (status != plenko::ds::SUCCESS) return status;
    status = RunUpdate(db,
                       "DELETE FROM item_properties WHERE item_id = ? AND key IN ('cid', "
                       "'cached-revision-id', 'cached-revision-size')",
                       [&](Statement* s) { return s->BindTextParam(item_id, 1, ""); });
    if (status != plenko::ds::SUCCESS) return status;
  }
  return plenko::ds::SUCCESS;
}

Status MigrateToSchemaV84(const StepContext& c) {
  return c.db->ExecuteQuery("DROP TABLE IF EXISTS notifications", "");
}

Status MigrateToSchemaV85(const StepContext& c) {
  Database* db = c.db;
  return ForEachOperation(db, [&](Operation* operation) {
    if (!operation->has_content_upload()) return plenko::ds::SUCCESS;
    bool found = false;
    Status status = ForEachRow(
        db, "SELECT value FROM item_properties WHERE item_id = ? AND key = ?",
        [&](Statement* s) {
          return s->BindTextParam(operation->item_id(), 1, "") &&
                 s->BindTextParam("content-entry", 2, "");
        },
        [&](const Row& row) {
          if (!found) {
            auto entry = internal::ParseProtoStringFromColumn<LocalContentEntry>(0, row);
            if (entry != nullptr) {
              *operation->mutable_content_upload()->mutable_content_entry() = *entry;
              found = true;
            }
          }
          return plenko::ds::SUCCESS;
        });
    if (status != plenko::ds::SUCCESS) return status;
    if (!found) {
      OMBREL_LOG(ERROR) << "Error while setting local content entry on operation";
      operation->mutable_content_upload()->mutable_content_entry()->set_id(2147483647);
    }
    return WriteOperation(db, *operation);
  });
}

Status MigrateToSchemaV86(const StepContext& c) {
  Database* db = c.db;
  Status status = db->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS teamplenkos2(stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
      "UNIQUE NOT NULL, local_title TEXT NOT NULL, proto BLOB, active BOOLEAN NOT NULL, "
      "largest_change_id INTEGER NOT NULL, cache_type INTEGER NOT NULL, last_used INTEGER NOT "
      "NULL)",
      "");
  if (status != plenko::ds::SUCCESS) return status;
  status = ForEachRow(db, "SELECT * FROM teamplenkos", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(2, row);
    if (item == nullptr) return plenko::ds::SUCCESS;
    return RunUpdate(
        db,
        "INSERT INTO teamplenkos2 (stable_id, id, local_title, proto, active, largest_change_id, "
        "cache_type, last_used) VALUES (?,?,?,?,?,?,?,?)",
        [&](Statement* s) {
          return s->BindInt64Param(item->stable_id(), 1, "") &&
                 s->BindTextParam(item->id(), 2, "") && s->BindTextParam(item->title(), 3, "") &&
                 s->BindBlobParam(item->SerializePartialAsString(), 4, "") &&
                 s->BindBoolParam(row.GetBool(3), 5, "") &&
                 s->BindInt64Param(row.GetInt64(4), 6, "") &&
                 s->BindIntParam(row.GetInt(5), 7, "") && s->BindIntParam(row.GetInt(6), 8, "");
        });
  });
  if (status != plenko::ds::SUCCESS) return status;
  return RunAll(db, {"DROP TABLE teamplenkos", "ALTER TABLE teamplenkos2 RENAME TO teamplenkos"});
}

Status AllocateStableIdForCloudId(const std::string& cloud_id, Database* db, int64_t* stable_id) {
  bool found = false;
  int64_t next = 0;
  Status status = ReadPropertyRow(kLocalCounterProperty, db, &found,
                                  [&next](const Row& row) { next = row.GetInt64(0) + 1; });
  if (status != plenko::ds::SUCCESS) return status;
  if (!found) return plenko::ds::UNAVAILABLE_RESOURCE;
  status = RunUpdate(db, "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)",
                     [&](Statement* s) {
                       return s->BindTextParam("local_counter", 1, "") &&
                              s->BindInt64Param(next, 2, "");
                     });
  if (status != plenko::ds::SUCCESS) return status;
  status = RunUpdate(db, "INSERT OR REPLACE INTO stable_ids (stable_id, cloud_id) VALUES (?,?)",
                     [&](Statement* s) {
                       return s->BindInt64Param(next, 1, "") && s->BindTextParam(cloud_id, 2, "");
                     });
  if (status != plenko::ds::SUCCESS) return status;
  *stable_id = next;
  return plenko::ds::SUCCESS;
}

// The stable id recorded for a cloud id; 0 when there is none.
Status LookUpStableId(Database* db, const std::string& cloud_id, int64_t* stable_id) {
  *stable_id = 0;
  bool first = true;
  return ForEachRow(
      db, "SELECT stable_id from stable_ids WHERE cloud_id = ?",
      [&](Statement* s) { return s->BindTextParam(cloud_id, 1, ""); },
      [&](const Row& row) {
        if (first) *stable_id = row.GetInt64(0);
        first = false;
        return plenko::ds::SUCCESS;
      });
}

Status MigrateToSchemaV87(const StepContext& c) {
  Database* db = c.db;
  Status status = ForEachRow(db, "SELECT proto FROM teamplenkos", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
    if (item == nullptr) return plenko::ds::SUCCESS;
    OMBREL_CHECK_WITH_CODE(c.metrics, item->stable_id() > 0, 2892823184u);
    item->set_team_plenko_stable_id(item->stable_id());
    return RunUpdate(db, "UPDATE teamplenkos SET proto = ? WHERE stable_id = ?",
                     [&](Statement* s) {
                       return s->BindBlobParam(item->SerializePartialAsString(), 1, "") &&
                              s->BindInt64Param(item->stable_id(), 2, "");
                     });
  });
  if (status != plenko::ds::SUCCESS) return status;
  return ForEachRow(
      db, "SELECT proto FROM items WHERE team_plenko_id IS NOT NULL", nullptr,
      [&](const Row& row) {
        auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
        if (item == nullptr || item->team_plenko_id().empty()) return plenko::ds::SUCCESS;
        int64_t stable_id = 0;
        Status s = LookUpStableId(db, item->team_plenko_id(), &stable_id);
        if (s != plenko::ds::SUCCESS) return s;
        if (stable_id == 0) {
          s = AllocateStableIdForCloudId(item->team_plenko_id(), db, &stable_id);
          if (s != plenko::ds::SUCCESS) return s;
        }
        OMBREL_CHECK_WITH_CODE(c.metrics, stable_id > 0, 372774383u);
        item->set_team_plenko_stable_id(stable_id);
        return RunUpdate(db, "UPDATE items SET proto = ? WHERE stable_id = ?",
                         [&](Statement* st) {
                           return st->BindBlobParam(item->SerializePartialAsString(), 1, "") &&
                                  st->BindInt64Param(item->stable_id(), 2, "");
                         });
      });
}

Status MigrateToSchemaV88(const StepContext& c) {
  Database* db = c.db;
  Status status = db->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS local_stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL)", "");
  if (status != plenko::ds::SUCCESS) return status;
  return ForEachOperation(db, [&](Operation* operation) {
    if (!operation->has_final_item() || operation->has_initial_item()) {
      return plenko::ds::SUCCESS;
    }
    return RunUpdate(db, "INSERT OR REPLACE INTO local_stable_ids (stable_id) VALUES (?)",
                     [&](Statement* s) {
                       return s->BindInt64Param(operation->final_item().stable_id(), 1, "");
                     });
  });
}

// Parses the number of a "local-<n>" id: optional surrounding white space, a signed decimal that
// fits 64 bits, nothing else.
bool ParseLocalIdNumber(std::string_view text, int64_t* out) {
  absl::string_view stripped =
      absl::StripAsciiWhitespace(absl::string_view(text.data(), text.size()));
  text = std::string_view(stripped.data(), stripped.size());
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

Status MigrateToSchemaV89(const StepContext& c) {
  Database* db = c.db;
  return ForEachOperation(db, [&](Operation* operation) {
    if (operation->has_stable_id() &&
        !(operation->has_source_item_id() && !operation->has_source_stable_id())) {
      return plenko::ds::SUCCESS;
    }
    std::map<std::string, int64_t> ids;
    if (operation->has_initial_item()) {
      ids[operation->initial_item().id()] = operation->initial_item().stable_id();
    }
    if (operation->has_final_item()) {
      ids[operation->final_item().id()] = operation->final_item().stable_id();
    }
    std::vector<std::string> wanted = {operation->item_id()};
    if (operation->has_source_item_id()) wanted.push_back(operation->source_item_id());
    for (const std::string& id : wanted) {
      if (ids.count(id) != 0) continue;
      if (!absl::StartsWith(id, "local-")) {
        int64_t stable_id = 0;
        Status status = LookUpStableId(db, id, &stable_id);
        if (status != plenko::ds::SUCCESS) return status;
        OMBREL_CHECK_WITH_CODE(c.metrics, stable_id > 0, 3781922820u);
        ids[id] = stable_id;
        continue;
      }
      int64_t number = 0;
      if (ParseLocalIdNumber(std::string_view(id).substr(6), &number)) {
        ids[id] = number;
      } else {
        OMBREL_LOG(ERROR) << "Unexpected local ID " << id;
      }
    }
    auto lookup = [&ids](const std::string& id) {
      auto it = ids.find(id);
      return it == ids.end() ? int64_t{0} : it->second;
    };
    operation->set_stable_id(lookup(operation->item_id()));
    if (operation->has_source_item_id()) {
      operation->set_source_stable_id(lookup(operation->source_item_id()));
    }
    return WriteOperation(db, *operation);
  });
}

void StripCloudIds(plenko::ds::Item* item) {
  item->set_id("");
  item->clear_parent();
  item->clear_team_plenko_id();
}

Status MigrateToSchemaV90(const StepContext& c) {
  return ForEachOperation(c.db, [&](Operation* operation) {
    operation->clear_item_id();
    operation->clear_source_item_id();
    if (operation->has_initial_item()) StripCloudIds(operation->mutable_initial_item());
    if (operation->has_final_item()) StripCloudIds(operation->mutable_final_item());
    return WriteOperation(c.db, *operation);
  });
}

Status MigrateToSchemaV91(const StepContext& c) {
  return c.db->ExecuteQuery("DROP INDEX IF EXISTS items_item_id_idx", "");
}

Status MigrateToSchemaV92(const StepContext& c) {
  Database* db = c.db;
  bool found = false;
  int64_t current_counter = 0;
  Status status =
      ReadPropertyRow(kLocalCounterProperty, db, &found,
                      [&current_counter](const Row& row) { current_counter = row.GetInt64(0); });
  if (status != plenko::ds::SUCCESS) return status;
  if (!found) return plenko::ds::UNAVAILABLE_RESOURCE;
  OMBREL_CHECK_WITH_CODE(c.metrics, current_counter >= 100, 2475556474u);

  Database counter_db(db->path() + kLocalCounterSuffix, db->options(), c.on_disk_full,
                      c.on_corruption, c.tracer);
  status = counter_db.Initialize(nullptr).status();
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to initialize local counter database";
    return status;
  }
  status = counter_db.ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS properties (property TEXT PRIMARY KEY NOT NULL, value BLOB)",
      "");
  if (status != plenko::ds::SUCCESS) return status;
  return RunUpdate(&counter_db,
                   "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)",
                   [&](Statement* s) {
                     return s->BindTextParam("local_counter", 1, "") &&
                            s->BindInt64Param(current_counter, 2, "");
                   });
}

Status MigrateToSchemaV93(const StepContext& c) {
  Database* db = c.db;
  Status status = db->ExecuteQuery("DROP INDEX IF EXISTS title_idx", "");
  if (status != plenko::ds::SUCCESS || c.schema_group != kSchemaGroupFs) return status;
  if (c.platform == nullptr || c.platform->delegate == nullptr) {
    // The hash has no other source; writing rows without it would break name lookups.
    return plenko::ds::INVALID_ARGUMENT;
  }
  std::vector<std::pair<int64_t, int64_t>> pairs;
  status = ForEachRow(db, "SELECT parent_stable_id, item_stable_id FROM stable_parents", nullptr,
                      [&](const Row& row) {
                        pairs.emplace_back(row.GetInt64(0), row.GetInt64(1));
                        return plenko::ds::SUCCESS;
                      });
  if (status != plenko::ds::SUCCESS) return status;
  status = RunAll(db, {"DROP TABLE IF EXISTS stable_parents",
                       "CREATE TABLE IF NOT EXISTS stable_parents (item_stable_id INTEGER NOT "
                       "NULL, parent_stable_id INTEGER NOT NULL, local_title_hash INTEGER NOT "
                       "NULL, PRIMARY KEY(item_stable_id, parent_stable_id))"});
  if (status != plenko::ds::SUCCESS) return status;
  for (const auto& [parent, item] : pairs) {
    bool found = false;
    std::string local_title;
    status = ForEachRow(
        db, "SELECT local_title FROM items where stable_id = ?",
        [&, item = item](Statement* s) { return s->BindInt64Param(item, 1, ""); },
        [&](const Row& row) {
          if (!found) local_title = row.GetString(0);
          found = true;
          return plenko::ds::SUCCESS;
        });
    if (status != plenko::ds::SUCCESS) return status;
    if (!found) continue;
    int64_t hash = c.platform->delegate->HashLocalTitle(local_title);
    status = RunUpdate(db,
                       "INSERT OR REPLACE INTO stable_parents (item_stable_id, parent_stable_id, "
                       "local_title_hash) VALUES (?,?,?)",
                       [&, item = item, parent = parent](Statement* s) {
                         return s->BindInt64Param(item, 1, "") &&
                                s->BindInt64Param(parent, 2, "") &&
                                s->BindInt64Param(hash, 3, "");
                       });
    if (status != plenko::ds::SUCCESS) return status;
  }
  return db->ExecuteQuery("DROP INDEX IF EXISTS local_title_idx", "");
}

// ---------------------------------------------------------------------------------------------
// Steps to 100.

Status MigrateToSchemaV94(const StepContext& c) {
  return ForEachOperation(c.db, [&](Operation* operation) {
    if (!operation->has_failed_status()) return plenko::ds::SUCCESS;
    OMBREL_CHECK_WITH_CODE(c.metrics, operation->failed_status() != plenko::ds::SUCCESS,
                           1063174105u);
    OMBREL_CHECK_WITH_CODE(c.metrics, !operation->has_failure_source(), 2603116056u);
    bool cloud = operation->failed_status() == plenko::ds::PERMISSION_DENIED ||
                 operation->failed_status() == plenko::ds::UNAVAILABLE_RESOURCE;
    operation->set_failure_source(cloud ? Operation::CLOUD_FAILURE : Operation::LOCAL_FAILURE);
    return WriteOperation(c.db, *operation);
  });
}

Status MigrateToSchemaV95(const StepContext& c) {
  Database* db = c.db;
  Status status = db->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS teamplenkos1 (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
      "UNIQUE NOT NULL, local_title TEXT NOT NULL, proto BLOB)",
      "");
  if (status != plenko::ds::SUCCESS) return status;
  status = ForEachRow(db, "SELECT * FROM teamplenkos", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(3, row);
    if (item == nullptr) return plenko::ds::SUCCESS;
    Status s = RunUpdate(db,
                         "INSERT INTO teamplenkos1 (stable_id, id, local_title, proto) VALUES "
                         "(?,?,?,?)",
                         [&](Statement* st) {
                           return st->BindInt64Param(item->stable_id(), 1, "") &&
                                  st->BindTextParam(item->id(), 2, "") &&
                                  st->BindTextParam(row.GetString(2), 3, "") &&
                                  st->BindBlobParam(item->SerializePartialAsString(), 4, "");
                         });
    if (s != plenko::ds::SUCCESS) return s;
    std::map<std::string, plenko::ds::LocalOnlyProperty> properties;
    auto put = [&properties](plenko::ds::LocalOnlyProperty property) {
      properties.emplace(property.key(), std::move(property));
    };
    plenko::ds::LocalOnlyProperty p;
    p.set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_ACTIVE));
    p.set_bool_value(row.GetBool(4));
    put(p);
    p.Clear();
    p.set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_CHANGE_ID));
    p.set_int64_value(row.GetInt64(5));
    put(p);
    p.Clear();
    p.set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_CACHE_TYPE));
    p.set_int64_value(row.GetInt(6));
    put(p);
    p.Clear();
    p.set_key(GetLocalPropertyKeyName(LocalPropertyKey::TP_LAST_USED));
    p.set_int64_value(row.GetInt64(7));
    put(p);
    for (const plenko::ds::LocalOnlyProperty& property : item->property()) put(property);
    for (const auto& [key, property] : properties) {
      bool has_value = true;
      s = RunUpdate(db,
                    "INSERT INTO item_properties (item_id, key, value, value_type) VALUES "
                    "(?,?,?,?)",
                    [&](Statement* st) {
                      return st->BindTextParam(item->id(), 1, "") &&
                             st->BindTextParam(key, 2, "") &&
                             BindPropertyValue(property, st, 3, &has_value);
                    });
      if (!has_value) return plenko::ds::INVALID_ARGUMENT;
      if (s != plenko::ds::SUCCESS) return s;
    }
    return plenko::ds::SUCCESS;
  });
  if (status != plenko::ds::SUCCESS) return status;
  return RunAll(db, {"DROP TABLE teamplenkos", "ALTER TABLE teamplenkos1 RENAME TO teamplenkos"});
}

Status MigrateToSchemaV96(const StepContext& c) {
  if (c.schema_group != kSchemaGroupFs) return plenko::ds::SUCCESS;
  Database* db = c.db;
  return ForEachRow(
      db,
      "SELECT proto FROM items WHERE mime_type = 'application/vnd.zarnok-apps.folder' AND id "
      "LIKE 'local-%'",
      nullptr, [&](const Row& row) {
        auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
        if (item == nullptr) return plenko::ds::SUCCESS;
        plenko::ds::LocalOnlyProperty* queried = item->add_property();
        queried->set_key(GetLocalPropertyKeyName(LocalPropertyKey::FOLDER_QUERIED));
        queried->set_bool_value(true);
        Status s = RunUpdate(db, "UPDATE items SET proto = ? WHERE stable_id = ?",
                             [&](Statement* st) {
                               return st->BindBlobParam(item->SerializePartialAsString(), 1,
                                                        "") &&
                                      st->BindInt64Param(item->stable_id(), 2, "");
                             });
        if (s != plenko::ds::SUCCESS) return s;
        return RunUpdate(db,
                         "INSERT OR REPLACE INTO item_properties (item_id, key, value, "
                         "value_type) VALUES (?,?,?,?)",
                         [&](Statement* st) {
                           return st->BindTextParam(item->id(), 1, "") &&
                                  st->BindTextParam("folder_queried", 2, "") &&
                                  st->BindBoolParam(true, 3, "") && st->BindIntParam(1, 4, "");
                         });
      });
}

Status MigrateToSchemaV97(const StepContext& c) {
  constexpr const char* kName = "sync_engine_schema_version";
  bool found = false;
  Status status = ReadPropertyRow(kName, c.db, &found, [](const Row&) {});
  if (status != plenko::ds::SUCCESS || found) return status;
  plenko::ds::LocalOnlyProperty property;
  property.set_key(kName);
  property.set_int64_value(1);
  return RunUpdate(c.db, "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)",
                   [&](Statement* s) {
                     return s->BindTextParam(kName, 1, "") &&
                            s->BindTextParam(property.SerializePartialAsString(), 2, "");
                   });
}

bool HasSpace(const plenko::ds::Item& item, int space) {
  for (const auto& space_spec : item.spaces()) {
    if (space_spec.space() == space) return true;
  }
  return false;
}

bool HasFolderFeature(const plenko::ds::Item& item, const char* feature) {
  for (const std::string& f : item.folder_features()) {
    if (f == feature) return true;
  }
  return false;
}

enum class FolderRule { kFolderOnly, kFolderOrShortcutToFolder };

// Binds the value of `items` column `column` taken from `item` at `position`. The columns that may
// be NULL (team_plenko_id, team_plenko_stable_id, trashed_date) stay unbound when the item lacks
// the field. Every column name used by the rebuild statements is known here; an unknown one is a
// programming error and fails the bind.
bool BindItemColumn(const plenko::ds::Item& i, const std::string& column, int position,
                    FolderRule folder_rule, Statement* s) {
  if (column == "id") return s->BindTextParam(i.id(), position, "");
  if (column == "stable_id") return s->BindInt64Param(i.stable_id(), position, "");
  if (column == "proto") return s->BindBlobParam(i.SerializePartialAsString(), position, "");
  if (column == "trashed") return s->BindBoolParam(i.trashed(), position, "");
  if (column == "starred") return s->BindBoolParam(i.starred(), position, "");
  if (column == "is_owner") return s->BindBoolParam(i.owned_by_me(), position, "");
  if (column == "mime_type") return s->BindTextParam(i.mime_type(), position, "");
  if (column == "is_folder") {
    bool folder = folder_rule == FolderRule::kFolderOnly ? i.mime_type() == kFolderMimeType
                                                         : IsFolderOrShortcutToFolder(i);
    return s->BindBoolParam(folder, position, "");
  }
  if (column == "title") return s->BindTextParam(i.title(), position, "");
  if (column == "explicitly_trashed") return s->BindBoolParam(i.explicitly_trashed(), position, "");
  if (column == "hidden") return s->BindBoolParam(i.hidden(), position, "");
  if (column == "created_date") return s->BindInt64Param(i.create_date_millis(), position, "");
  if (column == "modified_date") return s->BindInt64Param(i.modified_date_millis(), position, "");
  if (column == "modified_by_me_date") {
    return s->BindInt64Param(i.modified_by_me_date_millis(), position, "");
  }
  if (column == "shared_with_me_date") {
    return s->BindInt64Param(i.shared_with_me_date_millis(), position, "");
  }
  if (column == "viewed_by_me_date") {
    return s->BindInt64Param(i.last_viewed_by_me_date_millis(), position, "");
  }
  if (column == "file_size") return s->BindInt64Param(i.file_size(), position, "");
  if (column == "quota_bytes") return s->BindInt64Param(i.quota_bytes_used(), position, "");
  if (column == "recency_date") return s->BindInt64Param(i.recency_date_millis(), position, "");
  if (column == "plenko_space") return s->BindBoolParam(HasSpace(i, 1), position, "");
  if (column == "app_data_folder_space") return s->BindBoolParam(HasSpace(i, 2), position, "");
  if (column == "lumbra_space") return s->BindBoolParam(HasSpace(i, 3), position, "");
  if (column == "mobrix_backup_space") return s->BindBoolParam(HasSpace(i, 4), position, "");
  if (column == "is_tombstone") return s->BindBoolParam(i.is_tombstone(), position, "");
  if (column == "machine_root_folder") {
    return s->BindBoolParam(HasFolderFeature(i, kMachineRoot), position, "");
  }
  if (column == "arbitrary_sync_folder") {
    return s->BindBoolParam(HasFolderFeature(i, kArbitrarySync), position, "");
  }
  if (column == "subscribed") return s->BindBoolParam(i.subscribed(), position, "");
  if (column == "local_title") return s->BindTextParam(GetLocalTitle(i), position, "");
  if (column == "team_plenko_id") {
    return !i.has_team_plenko_id() || s->BindTextParam(i.team_plenko_id(), position, "");
  }
  if (column == "team_plenko_stable_id") {
    return !i.has_team_plenko_stable_id() ||
           s->BindInt64Param(i.team_plenko_stable_id(), position, "");
  }
  if (column == "trashed_date") {
    return !i.has_trashed_date_millis() ||
           s->BindInt64Param(i.trashed_date_millis(), position, "");
  }
  return false;
}

// One row of `items` in the given column layout.
class ItemRowWriter {
 public:
  ItemRowWriter(std::vector<std::string> columns, FolderRule folder_rule)
      : columns_(std::move(columns)), folder_rule_(folder_rule) {
    std::vector<std::string> marks(columns_.size(), "?");
    sql_ = absl::StrCat("INSERT OR REPLACE INTO items (", absl::StrJoin(columns_, ", "),
                        ") VALUES (", absl::StrJoin(marks, ","), ")");
  }

  Status Write(Database* db, const plenko::ds::Item& item) const {
    UpdateStatement update = db->CreateUpdateStatement(sql_, "");
    if (update.status() != plenko::ds::SUCCESS) return update.status();
    for (size_t n = 0; n < columns_.size(); ++n) {
      if (!BindItemColumn(item, columns_[n], static_cast<int>(n + 1), folder_rule_, &update)) {
        return update.status() == plenko::ds::SUCCESS ? plenko::ds::SQLITE_API_ERROR
                                                      : update.status();
      }
    }
    update.Execute("");
    return update.status();
  }

 private:
  std::vector<std::string> columns_;
  FolderRule folder_rule_;
  std::string sql_;
};

std::vector<std::string> FullLayoutColumns(const char* team_column, bool with_local_title) {
  std::vector<std::string> columns = {
      "id", "stable_id", "proto", "trashed", "starred", "is_owner", "mime_type", "is_folder",
      "title", "explicitly_trashed", "hidden", "created_date", "modified_date",
      "modified_by_me_date", "shared_with_me_date", "viewed_by_me_date", "quota_bytes",
      "recency_date", "plenko_space", "app_data_folder_space", "lumbra_space",
      "mobrix_backup_space", "is_tombstone", "machine_root_folder", "arbitrary_sync_folder",
      "subscribed"};
  if (with_local_title) columns.push_back("local_title");
  columns.push_back(team_column);
  return columns;
}

const std::vector<std::string>& FsFifteenColumns() {
  static const std::vector<std::string>* const kColumns = new std::vector<std::string>{
      "stable_id", "id", "proto", "trashed", "is_owner", "mime_type", "is_folder",
      "modified_date", "shared_with_me_date", "viewed_by_me_date", "file_size", "is_tombstone",
      "local_title", "subscribed", "team_plenko_stable_id"};
  return *kColumns;
}

// Rebuilds `items` from `items_temp`, writing every item that parses with `writer`; rows whose
// proto does not parse are not carried over.
Status CopyItemsFromTemp(Database* db, const ItemRowWriter& writer) {
  return ForEachRow(db, "SELECT proto FROM items_temp", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
    if (item == nullptr) return plenko::ds::SUCCESS;
    return writer.Write(db, *item);
  });
}

Status MigrateToSchemaV98(const StepContext& c) {
  Database* db = c.db;
  const ItemRowWriter writer(FullLayoutColumns("team_plenko_id", c.schema_group == kSchemaGroupFs),
                             FolderRule::kFolderOnly);
  Status status = ForEachRow(db, "SELECT * FROM teamplenkos", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(3, row);
    if (item == nullptr) return plenko::ds::SUCCESS;
    return writer.Write(db, *item);
  });
  if (status != plenko::ds::SUCCESS) return status;
  return db->ExecuteQuery("DROP TABLE teamplenkos", "");
}

Status MigrateToSchemaV99(const StepContext& c) {
  return c.db->ExecuteQuery("DROP INDEX IF EXISTS tp_root_idx", "");
}

Status MigrateToSchemaV100(const StepContext& c) {
  if (c.schema_group != kSchemaGroupFs) return plenko::ds::SUCCESS;
  return RunAll(c.db,
                {"ALTER TABLE items RENAME TO items_temp",
                 "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT "
                 "NULL, proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, "
                 "is_folder BOOLEAN NOT NULL, is_tombstone BOOLEAN NOT NULL, local_title TEXT, "
                 "subscribed BOOLEAN NOT NULL, team_plenko_id TEXT)",
                 "INSERT INTO items SELECT stable_id, id, proto, trashed, is_owner, is_folder,   "
                 "is_tombstone, local_title, subscribed, team_plenko_id FROM items_temp",
                 "DROP TABLE items_temp"});
}

// ---------------------------------------------------------------------------------------------
// Steps to 106.

// Whether `id` names an item without a cloud id ("local-" and the stable id in decimal); the
// number is parsed into `stable_id` when it reads.
bool IsLocalId(const std::string& id) { return absl::StartsWith(id, "local-"); }

bool LocalIdToStableId(const std::string& id, int64_t* stable_id) {
  return IsLocalId(id) && ParseLocalIdNumber(std::string_view(id).substr(6), stable_id);
}

// Map from item id to stable id out of `stable_ids`; an item without a cloud id is keyed by its
// local id. A later row replaces an earlier one with the same key.
Status BuildCloudIdMap(const StepContext& c, uint32_t check_code,
                       std::unordered_map<std::string, int64_t>* map) {
  return ForEachRow(c.db, "SELECT stable_id, cloud_id FROM stable_ids", nullptr,
                    [&](const Row& row) {
                      int64_t stable_id = row.GetInt64(0);
                      if (stable_id <= 0) {
                        ReportFailedCheck(c.metrics, check_code, "stable_id > 0",
                                          OMBREL_FROM_HERE);
                      }
                      sql::BlobView cloud_id = row.GetBlob(1);
                      std::string key = cloud_id.empty() ? absl::StrCat("local-", stable_id)
                                                         : std::string(cloud_id);
                      (*map)[key] = stable_id;
                      return plenko::ds::SUCCESS;
                    });
}

Status MigrateToSchemaV101(const StepContext& c) {
  Database* db = c.db;
  const std::string create = CreateItemPropertiesTableStatement(c.schema_group);
  if (create.empty()) return plenko::ds::INVALID_ARGUMENT;
  Status status = RunAll(db, {"ALTER TABLE item_properties RENAME TO item_properties_temp"});
  if (status != plenko::ds::SUCCESS) return status;
  status = db->ExecuteQuery(create, "");
  if (status != plenko::ds::SUCCESS) return status;
  std::unordered_map<std::string, int64_t> ids;
  status = BuildCloudIdMap(c, 2207951870u, &ids);
  if (status != plenko::ds::SUCCESS) return status;
  status = ForEachRow(
      db, "SELECT item_id, key, value, value_type FROM item_properties_temp", nullptr,
      [&](const Row& row) {
        const std::string item_id = row.GetString(0);
        const std::string key = row.GetString(1);
        int64_t stable_id = 0;
        if (IsLocalId(item_id)) {
          if (!LocalIdToStableId(item_id, &stable_id)) {
            OMBREL_LOG(ERROR) << "Failed to get stable ID from item ID " << item_id;
            return plenko::ds::SUCCESS;
          }
        } else {
          auto it = ids.find(item_id);
          if (it == ids.end()) {
            OMBREL_LOG(ERROR) << "Could not find stable ID for item " << item_id;
            return plenko::ds::SUCCESS;
          }
          stable_id = it->second;
        }
        OMBREL_CHECK_WITH_CODE(c.metrics, stable_id > 0, 2079411671u);
        const int value_type = row.GetInt(3);
        if (value_type == 0) {
          OMBREL_LOG(ERROR) << "Invalid local-only property for item " << item_id;
          OMBREL_CHECK_WITH_CODE(c.metrics, false, 645897590u);
          return plenko::ds::SUCCESS;
        }
        if (value_type < 0 || value_type > 4) {
          OMBREL_LOG(ERROR) << "Unknown value type " << value_type;
          OMBREL_CHECK_WITH_CODE(c.metrics, false, 4293384977u);
          return plenko::ds::SUCCESS;
        }
        return RunUpdate(
            db,
            "INSERT OR REPLACE INTO item_properties (item_stable_id, key, value, value_type) "
            "VALUES (?, ?, ?, ?)",
            [&](Statement* s) {
              if (!s->BindInt64Param(stable_id, 1, "") || !s->BindTextParam(key, 2, "") ||
                  !s->BindIntParam(value_type, 4, "")) {
                return false;
              }
              switch (value_type) {
                case 1: return s->BindBoolParam(row.GetBool(2), 3, "");
                case 2: return s->BindInt64Param(row.GetInt64(2), 3, "");
                case 3: return s->BindTextParam(row.GetString(2), 3, "");
                default: return s->BindBlobParam(row.GetBlob(2), 3, "");
              }
            });
      });
  if (status != plenko::ds::SUCCESS) return status;
  return db->ExecuteQuery("DROP TABLE item_properties_temp", "");
}

Status MigrateToSchemaV102(const StepContext& c) {
  Database* db = c.db;
  const bool fs = c.schema_group == kSchemaGroupFs;
  Status status = RunAll(
      db, {"ALTER TABLE items RENAME TO items_temp",
           "ALTER TABLE teamplenko_query RENAME TO teamplenko_query_temp",
           fs ? "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT "
                "NULL, proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, "
                "is_folder BOOLEAN NOT NULL, is_tombstone BOOLEAN NOT NULL, local_title TEXT, "
                "subscribed BOOLEAN NOT NULL, team_plenko_stable_id INTEGER)"
              : "CREATE TABLE IF NOT EXISTS items (stable_id INTEGER PRIMARY KEY NOT NULL, id "
                "TEXT UNIQUE NOT NULL, proto BLOB, trashed BOOLEAN NOT NULL, starred BOOLEAN NOT "
                "NULL, is_owner BOOLEAN NOT NULL, mime_type TEXT NOT NULL COLLATE NOCASE, "
                "is_folder BOOLEAN NOT NULL, title TEXT NOT NULL, explicitly_trashed BOOLEAN NOT "
                "NULL, hidden BOOLEAN NOT NULL, created_date INTEGER, modified_date INTEGER, "
                "modified_by_me_date INTEGER, shared_with_me_date INTEGER, viewed_by_me_date "
                "INTEGER, quota_bytes INTEGER NOT NULL, recency_date INTEGER,  plenko_space "
                "BOOLEAN NOT NULL, app_data_folder_space BOOLEAN NOT NULL, lumbra_space BOOLEAN "
                "NOT NULL, mobrix_backup_space BOOLEAN NOT NULL, is_tombstone BOOLEAN NOT NULL, "
                "machine_root_folder BOOLEAN NOT NULL, arbitrary_sync_folder BOOLEAN NOT NULL, "
                "subscribed BOOLEAN NOT NULL, team_plenko_stable_id INTEGER)",
           "CREATE TABLE teamplenko_query(team_plenko_stable_id INTEGER NOT NULL, query_hash "
           "INTEGER NOT NULL, FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE "
           "CASCADE)"});
  if (status != plenko::ds::SUCCESS) return status;
  std::unordered_map<std::string, int64_t> ids;
  status = BuildCloudIdMap(c, 137157336u, &ids);
  if (status != plenko::ds::SUCCESS) return status;

  const ItemRowWriter writer(
      fs ? std::vector<std::string>{"stable_id", "id", "proto", "trashed", "is_owner",
                                    "is_folder", "is_tombstone", "local_title", "subscribed",
                                    "team_plenko_stable_id"}
         : FullLayoutColumns("team_plenko_stable_id", false),
      FolderRule::kFolderOnly);
  status = ForEachRow(db, "SELECT proto FROM items_temp", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
    if (item == nullptr) {
      OMBREL_CHECK_WITH_CODE(c.metrics, false, 1332305730u);
      return plenko::ds::SUCCESS;
    }
    if (item->has_team_plenko_id() && !item->has_team_plenko_stable_id()) {
      const std::string& team_id = item->team_plenko_id();
      auto it = ids.find(team_id);
      int64_t stable_id = 0;
      if (it != ids.end()) {
        item->set_team_plenko_stable_id(it->second);
      } else if (IsLocalId(team_id)) {
        if (LocalIdToStableId(team_id, &stable_id)) {
          OMBREL_CHECK_WITH_CODE(c.metrics, stable_id > 0, 1402651785u);
          item->set_team_plenko_stable_id(stable_id);
        } else {
          // Left without a team: a made-up id would file the item under the wrong store.
          OMBREL_CHECK_WITH_CODE(c.metrics, false, 2229160458u);
          OMBREL_LOG(ERROR) << "Failed to get stable ID from local shared plenko item ID "
                            << team_id;
        }
      } else {
        OMBREL_CHECK_WITH_CODE(c.metrics, false, 3905777529u);
        OMBREL_LOG(ERROR) << "Could not map shared plenko item id " << team_id
                          << " to stable id";
      }
    }
    return writer.Write(db, *item);
  });
  if (status != plenko::ds::SUCCESS) return status;

  status = ForEachRow(
      db, "SELECT team_plenko_id, query_hash FROM teamplenko_query_temp", nullptr,
      [&](const Row& row) {
        const std::string team_id = row.GetString(0);
        const int64_t hash = row.GetInt64(1);
        int64_t stable_id = 0;
        auto it = ids.find(team_id);
        if (it != ids.end()) {
          stable_id = it->second;
        } else if (!IsLocalId(team_id)) {
          OMBREL_CHECK_WITH_CODE(c.metrics, false, 3385803939u);
          OMBREL_LOG(ERROR) << "Failed to get stable ID from shared plenko item ID " << team_id;
          return plenko::ds::SUCCESS;
        } else if (!LocalIdToStableId(team_id, &stable_id)) {
          OMBREL_CHECK_WITH_CODE(c.metrics, false, 3161108134u);
          OMBREL_LOG(ERROR) << "Failed to get stable ID from local shared plenko item ID "
                            << team_id;
          return plenko::ds::SUCCESS;
        }
        OMBREL_CHECK_WITH_CODE(c.metrics, stable_id > 0, 3452241370u);
        return RunUpdate(db,
                         "INSERT OR REPLACE INTO teamplenko_query (team_plenko_stable_id, "
                         "query_hash) VALUES (?,?)",
                         [&](Statement* s) {
                           return s->BindInt64Param(stable_id, 1, "") &&
                                  s->BindInt64Param(hash, 2, "");
                         });
      });
  if (status != plenko::ds::SUCCESS) return status;
  return RunAll(db, {"DROP INDEX IF EXISTS tp_root_idx", "DROP INDEX IF EXISTS teamplenko_query_idx",
                     "DROP TABLE items_temp", "PRAGMA foreign_keys = OFF;",
                     "DROP TABLE teamplenko_query_temp", "PRAGMA foreign_keys = ON;"});
}

Status RunStatementForStableId(const std::string& sql, Database* db, int64_t stable_id) {
  return RunUpdate(db, sql, [&](Statement* s) { return s->BindInt64Param(stable_id, 1, ""); });
}

Status MigrateToSchemaV103(const StepContext& c) {
  if (c.schema_group != kSchemaGroupFs) return plenko::ds::SUCCESS;
  Database* db = c.db;
  std::unordered_set<int64_t> referenced;
  Status status = ForEachOperation(db, [&](Operation* operation) {
    if (operation->has_stable_id()) referenced.insert(operation->stable_id());
    if (operation->has_initial_item()) referenced.insert(operation->initial_item().stable_id());
    if (operation->has_final_item()) referenced.insert(operation->final_item().stable_id());
    return plenko::ds::SUCCESS;
  });
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<int64_t> doomed;
  status = ForEachRow(db, "SELECT proto FROM items", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
    if (item == nullptr) return plenko::ds::SUCCESS;
    OMBREL_CHECK_WITH_CODE(c.metrics, !item->mime_type().empty(), 1434220598u);
    if (!item->title().empty()) {
      OMBREL_CHECK_WITH_CODE(c.metrics, !GetLocalTitle(*item).empty(), 687114924u);
    } else if (referenced.count(item->stable_id()) != 0) {
      OMBREL_CHECK_WITH_CODE(c.metrics, false, 2942510705u);
    } else {
      OMBREL_CHECK_WITH_CODE(c.metrics, false, 1853853864u);
      doomed.push_back(item->stable_id());
    }
    return plenko::ds::SUCCESS;
  });
  if (status != plenko::ds::SUCCESS) return status;
  for (int64_t stable_id : doomed) {
    for (const char* sql : {"DELETE FROM stable_parents WHERE item_stable_id = ?",
                            "DELETE FROM item_properties WHERE item_stable_id = ?",
                            "DELETE FROM items WHERE stable_id = ?"}) {
      status = RunStatementForStableId(sql, db, stable_id);
      if (status != plenko::ds::SUCCESS) return status;
    }
  }
  return plenko::ds::SUCCESS;
}

constexpr const char* kCreateFsFifteenColumnItems =
    "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, proto "
    "BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, mime_type TEXT NOT NULL COLLATE "
    "NOCASE, is_folder BOOLEAN NOT NULL, modified_date INTEGER, shared_with_me_date INTEGER, "
    "viewed_by_me_date INTEGER, file_size INTEGER, is_tombstone BOOLEAN NOT NULL, local_title "
    "TEXT, subscribed BOOLEAN NOT NULL, team_plenko_stable_id INTEGER)";

Status RebuildFsFifteenColumnItems(Database* db) {
  Status status = RunAll(db, {"ALTER TABLE items RENAME TO items_temp",
                              kCreateFsFifteenColumnItems});
  if (status != plenko::ds::SUCCESS) return status;
  status = CopyItemsFromTemp(db, ItemRowWriter(FsFifteenColumns(), FolderRule::kFolderOnly));
  if (status != plenko::ds::SUCCESS) return status;
  return db->ExecuteQuery("DROP TABLE items_temp", "");
}

Status MigrateToSchemaV105(const StepContext& c) {
  if (c.schema_group != kSchemaGroupFs) return plenko::ds::SUCCESS;
  return RebuildFsFifteenColumnItems(c.db);
}

// ---------------------------------------------------------------------------------------------
// Steps to 110.

// Side databases opened by single steps: no recovery, so a corrupt file fails the step and stays
// where it is for the owning store to handle.
sql::Database::Options SideDatabaseOptions() {
  sql::Database::Options options;
  options.recover_from_corruption = false;
  options.delete_db_on_corruption = false;
  return options;
}

Status MigrateToSchemaV107(const StepContext& c) {
  Database* db = c.db;
  std::unordered_set<std::string> unused;
  Status status = ForEachRow(
      db, "SELECT prefetched_cloud_id FROM prefetched_cloud_ids", nullptr, [&](const Row& row) {
        std::string id = row.GetString(0);
        bool mapped = false;
        Status s = ForEachRow(
            db, "SELECT stable_id from stable_ids WHERE cloud_id = ?",
            [&](Statement* st) { return st->BindTextParam(id, 1, ""); },
            [&](const Row&) {
              mapped = true;
              return plenko::ds::SUCCESS;
            });
        if (s != plenko::ds::SUCCESS) return s;
        if (!mapped) {
          unused.insert(id);
        } else {
          OMBREL_LOG(INFO) << "Pre-fetched ID " << id << " is already mapped to a stable ID";
          OMBREL_CHECK_WITH_CODE(c.metrics, false, 654156805u);
        }
        return plenko::ds::SUCCESS;
      });
  if (status != plenko::ds::SUCCESS) return status;

  Database side(db->path() + kPrefetchedIdsSuffix, SideDatabaseOptions(), [] {}, [] {}, nullptr);
  status = side.Initialize(nullptr).status();
  if (status != plenko::ds::SUCCESS) return status;
  sql::Transaction txn = side.StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  status = RunAll(&side, {"CREATE TABLE IF NOT EXISTS cloud_ids(cloud_id TEXT PRIMARY KEY NOT NULL)",
                          "CREATE TABLE IF NOT EXISTS cloud_id_history (cloud_id TEXT PRIMARY KEY "
                          "NOT NULL)"});
  if (status != plenko::ds::SUCCESS) return status;
  for (const std::string& id : unused) {
    for (const char* sql : {"INSERT OR REPLACE INTO cloud_ids (cloud_id) VALUES (?)",
                            "INSERT OR REPLACE INTO cloud_id_history (cloud_id) VALUES (?)"}) {
      status = RunUpdate(&side, sql, [&](Statement* s) { return s->BindTextParam(id, 1, ""); });
      if (status != plenko::ds::SUCCESS) return status;
    }
  }
  if (!txn.Commit()) return txn.status();
  return db->ExecuteQuery("DROP TABLE prefetched_cloud_ids", "");
}

// Reads a whole file name as a base-10 int64; anything else (signs aside) is not an id.
bool ParseContentCacheId(const std::string& name, int64_t* out) {
  if (name.empty()) return false;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), *out);
  return error == std::errc() && end == name.data() + name.size();
}

// The largest content-cache id under `root` (files in the second folder level of d0 to d66).
// Symbolic links are never followed: the scan reads names only, from real folders.
Status ScanMaxContentCacheId(const std::string& root, int64_t* max_id) {
  for (int i = 0; i < 67; ++i) {
    std::vector<filesystem::FileMetadata> entries;
    Status status = filesystem::ListDirMetadata(
        filesystem::JoinPathComponents({root, absl::StrCat("d", i)}), &entries, 0);
    if (status == plenko::ds::UNAVAILABLE_RESOURCE) continue;
    if (status != plenko::ds::SUCCESS) return status;
    for (const filesystem::FileMetadata& entry : entries) {
      if (entry.type != filesystem::DIRECTORY) continue;
      std::vector<filesystem::FileMetadata> files;
      status = filesystem::ListDirMetadata(entry.path, &files, 0);
      if (status != plenko::ds::SUCCESS) return status;
      for (const filesystem::FileMetadata& file : files) {
        int64_t id = 0;
        if (file.type == filesystem::REGULAR_FILE &&
            ParseContentCacheId(filesystem::BaseName(file.path), &id)) {
          *max_id = std::max(*max_id, id);
        }
      }
    }
  }
  return plenko::ds::SUCCESS;
}

Status MigrateToSchemaV108(const StepContext& c) {
  if (c.schema_group != kSchemaGroupFs) return plenko::ds::SUCCESS;
  Database* db = c.db;
  int64_t max_id = kMinimumCounterForIncrement;
  for (const char* sql : {"SELECT MAX(stable_id) FROM items",
                          "SELECT MAX(stable_id) FROM local_stable_ids",
                          "SELECT MAX(stable_id) FROM stable_ids"}) {
    Status status = ForEachRow(db, sql, nullptr, [&](const Row& row) {
      max_id = std::max(max_id, row.GetInt64(0));
      return plenko::ds::SUCCESS;
    });
    if (status != plenko::ds::SUCCESS) return status;
  }
  OMBREL_LOG(INFO) << "Max stable ID: " << max_id;
  const std::string& root = c.options->content_cache_options().root_directory();
  if (!root.empty()) {
    // A folder that cannot be read may hold ids in use: handing them out again would let two
    // entries share one content file, so the step fails rather than guess.
    Status status = ScanMaxContentCacheId(root, &max_id);
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to get max content cache ID: " << StatusString(status);
      return status;
    }
  }

  Database side(db->path() + kLocalCounterSuffix, SideDatabaseOptions(), [] {}, [] {}, nullptr);
  Status status = side.Initialize(nullptr).status();
  if (status != plenko::ds::SUCCESS) return status;
  sql::Transaction txn = side.StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  status = side.ExecuteQuery(kCreateLocalCounterPropertiesTable, "");
  if (status != plenko::ds::SUCCESS) return status;
  bool found = false;
  int64_t local_counter = 0;
  status = ReadPropertyRow(kLocalCounterProperty, &side, &found,
                           [&local_counter](const Row& row) { local_counter = row.GetInt64(0); });
  if (status != plenko::ds::SUCCESS) return status;
  if (found) {
    OMBREL_CHECK_WITH_CODE(c.metrics, local_counter >= kMinimumCounterForIncrement, 2577319184u);
    OMBREL_CHECK_WITH_CODE(c.metrics, max_id >= kMinimumCounterForIncrement, 238111879u);
    OMBREL_CHECK_WITH_CODE(c.metrics, local_counter >= max_id, 336689417u);
    OMBREL_LOG(INFO) << "Max ID: " << max_id;
    OMBREL_LOG(INFO) << "Local counter: " << local_counter;
    if (local_counter >= max_id) return plenko::ds::SUCCESS;
  }
  // A missing counter row is written too: left absent, the counter store would restart below ids
  // already in use.
  status = RunUpdate(&side,
                     "INSERT OR REPLACE INTO properties (property, value) VALUES "
                     "('local_counter',?)",
                     [&](Statement* s) { return s->BindInt64Param(max_id + 1, 1, ""); });
  if (status != plenko::ds::SUCCESS) return status;
  return txn.Commit() ? plenko::ds::SUCCESS : txn.status();
}

Status MigrateToSchemaV109(const StepContext& c) {
  Database* db = c.db;
  plenko::ds::ItemQueryResponse roots = ListTeamPlenkoRootItems(db, {});
  if (roots.status() != plenko::ds::SUCCESS && roots.status() != plenko::ds::PARTIAL_RESULTS) {
    return roots.status();
  }
  bool any_lacking = false;
  for (plenko::ds::Item& item : *roots.mutable_item()) {
    if (item.has_team_plenko_root_data() && item.team_plenko_root_data().has_hidden()) continue;
    any_lacking = true;
    item.mutable_team_plenko_root_data()->set_hidden(false);
    Status status = RunUpdate(db, "UPDATE items SET proto = ? WHERE stable_id = ?",
                              [&](Statement* s) {
                                return s->BindBlobParam(item.SerializePartialAsString(), 1, "") &&
                                       s->BindInt64Param(item.stable_id(), 2, "");
                              });
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Can't update TP: " << StatusString(status);
    }
  }
  if (!any_lacking) return plenko::ds::SUCCESS;
  return SetIntegerProperty("teamplenko_cache", 0, db);
}

Status MigrateToSchemaV110(const StepContext& c) {
  Database side(c.db->path() + kPrefetchedIdsSuffix, SideDatabaseOptions(), [] {}, [] {},
                nullptr);
  Status status = side.Initialize(nullptr).status();
  if (status != plenko::ds::SUCCESS) return status;
  sql::Transaction txn = side.StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  status = side.ExecuteQuery("CREATE TABLE IF NOT EXISTS cloud_ids(cloud_id TEXT PRIMARY KEY NOT "
                             "NULL)",
                             "");
  if (status != plenko::ds::SUCCESS) return status;
  bool has_type = false;
  status = sql::ColumnExists("cloud_ids", "type", &side, &has_type);
  if (status != plenko::ds::SUCCESS || has_type) return status;
  status = side.ExecuteQuery(
      absl::StrCat("ALTER TABLE cloud_ids ADD type INTEGER NOT NULL DEFAULT ",
                   static_cast<int>(plenko::ds::GenerateIdsRequest::FILES)),
      "");
  if (status != plenko::ds::SUCCESS) return status;
  return txn.Commit() ? plenko::ds::SUCCESS : txn.status();
}

// ---------------------------------------------------------------------------------------------
// Steps to 116.

Status MigrateToSchemaV111(const StepContext& c) {
  if (c.schema_group != kSchemaGroupFs) return plenko::ds::SUCCESS;
  bool has_mime_type = false;
  Status status = sql::ColumnExists("items", "mime_type", c.db, &has_mime_type);
  if (status != plenko::ds::SUCCESS || has_mime_type) return status;
  return RebuildFsFifteenColumnItems(c.db);
}

// Calls `visit` for every shortcut item with a positive stable id and a positive target.
Status ForEachShortcut(Database* db,
                       const std::function<Status(const plenko::ds::Item&)>& visit) {
  return ForEachRow(db, "SELECT proto FROM items", nullptr, [&](const Row& row) {
    auto item = internal::ParseProtoStringFromColumn<plenko::ds::Item>(0, row);
    if (item == nullptr || item->mime_type() != kShortcutMimeType || item->stable_id() < 1 ||
        item->shortcut_details().target_stable_id() < 1) {
      return plenko::ds::SUCCESS;
    }
    return visit(*item);
  });
}

Status MigrateToSchemaV112(const StepContext& c) {
  Status status = c.db->ExecuteQuery(
      "CREATE TABLE IF NOT EXISTS shortcut_ids (shortcut_stable_id INTEGER PRIMARY KEY NOT NULL, "
      "target_stable_id INTEGER NOT NULL)",
      "");
  if (status != plenko::ds::SUCCESS) return status;
  return ForEachShortcut(c.db, [&](const plenko::ds::Item& item) {
    return RunUpdate(c.db,
                     "INSERT OR REPLACE INTO shortcut_ids (shortcut_stable_id, target_stable_id) "
                     "VALUES (?,?)",
                     [&](Statement* s) {
                       return s->BindInt64Param(item.stable_id(), 1, "") &&
                              s->BindInt64Param(item.shortcut_details().target_stable_id(), 2,
                                                "");
                     });
  });
}

Status MigrateToSchemaV113(const StepContext& c) {
  const std::string path = c.db->path() + kPrefetchedIdsSuffix;
  if (!filesystem::PathExists(path, false)) return plenko::ds::SUCCESS;
  sql::Database::Options options = SideDatabaseOptions();
  options.recover_from_corruption = true;
  options.delete_db_on_corruption = true;
  Database side(path, options, [] {}, [] {}, nullptr);
  Status status = side.Initialize(nullptr).status();
  if (status != plenko::ds::SUCCESS) return status;
  bool exists = false;
  status = sql::TableExists("cloud_ids", &side, &exists);
  if (status != plenko::ds::SUCCESS) return status;
  if (!exists) {
    OMBREL_LOG(INFO) << "Table cloud_ids doesn't exist.";
    return plenko::ds::SUCCESS;
  }
  return side.ExecuteQuery("DELETE FROM cloud_ids WHERE cloud_id LIKE '0%'", "");
}

Status MigrateToSchemaV114(const StepContext& c) {
  return c.db->ExecuteQuery("DROP INDEX IF EXISTS simple_stable_parent_idx", "");
}

Status MigrateToSchemaV115(const StepContext& c) {
  Status status = c.db->ExecuteQuery(kCreateShortcutDetailsTable, "");
  if (status != plenko::ds::SUCCESS) return status;
  status = ForEachShortcut(c.db, [&](const plenko::ds::Item& item) {
    return RunUpdate(c.db,
                     "INSERT OR REPLACE INTO shortcut_details (shortcut_stable_id, "
                     "target_stable_id, target_mime_type) VALUES (:shortcut_stable_id, "
                     ":target_stable_id, :target_mime_type)",
                     [&](Statement* s) {
                       return s->BindInt64ParamByName(item.stable_id(), ":shortcut_stable_id",
                                                      "") &&
                              s->BindInt64ParamByName(item.shortcut_details().target_stable_id(),
                                                      ":target_stable_id", "") &&
                              s->BindTextParamByName(item.shortcut_details().target_mime_type(),
                                                     ":target_mime_type", "");
                     });
  });
  if (status != plenko::ds::SUCCESS) return status;
  return c.db->ExecuteQuery(absl::StrCat("DROP TABLE IF EXISTS ", "shortcut_ids"), "");
}

Status MigrateToSchemaV116(const StepContext& c) {
  if (c.schema_group != kSchemaGroupIos) return plenko::ds::SUCCESS;
  Status status = c.db->ExecuteQuery("ALTER TABLE items RENAME TO items_temp", "");
  if (status != plenko::ds::SUCCESS) return status;
  status = c.db->ExecuteQuery(CreateItemsTableStatement(kSchemaGroupIos), "");
  if (status != plenko::ds::SUCCESS) return status;
  std::vector<std::string> columns = FullLayoutColumns("trashed_date", false);
  columns.push_back("team_plenko_stable_id");
  status = CopyItemsFromTemp(c.db,
                             ItemRowWriter(columns, FolderRule::kFolderOrShortcutToFolder));
  if (status != plenko::ds::SUCCESS) return status;
  return c.db->ExecuteQuery("DROP TABLE items_temp", "");
}

// ---------------------------------------------------------------------------------------------
// The loop.

using Step = Status (*)(const StepContext&);

struct StepEntry {
  int produces;
  Step step;  // null: nothing to do for this version
};

const StepEntry kSteps[] = {
    {81, nullptr},
    {82, &MigrateToSchemaV82},   {83, &MigrateToSchemaV83},   {84, &MigrateToSchemaV84},
    {85, &MigrateToSchemaV85},   {86, &MigrateToSchemaV86},   {87, &MigrateToSchemaV87},
    {88, &MigrateToSchemaV88},   {89, &MigrateToSchemaV89},   {90, &MigrateToSchemaV90},
    {91, &MigrateToSchemaV91},   {92, &MigrateToSchemaV92},   {93, &MigrateToSchemaV93},
    {94, &MigrateToSchemaV94},   {95, &MigrateToSchemaV95},   {96, &MigrateToSchemaV96},
    {97, &MigrateToSchemaV97},   {98, &MigrateToSchemaV98},   {99, &MigrateToSchemaV99},
    {100, &MigrateToSchemaV100}, {101, &MigrateToSchemaV101}, {102, &MigrateToSchemaV102},
    {103, &MigrateToSchemaV103}, {104, nullptr},              {105, &MigrateToSchemaV105},
    {106, nullptr},              {107, &MigrateToSchemaV107}, {108, &MigrateToSchemaV108},
    {109, &MigrateToSchemaV109}, {110, &MigrateToSchemaV110}, {111, &MigrateToSchemaV111},
    {112, &MigrateToSchemaV112}, {113, &MigrateToSchemaV113}, {114, &MigrateToSchemaV114},
    {115, &MigrateToSchemaV115}, {116, &MigrateToSchemaV116},
};

// The step table entry producing `version`, or null when this build has none.
const StepEntry* FindStep(int version) {
  for (const StepEntry& entry : kSteps) {
    if (entry.produces == version) return &entry;
  }
  return nullptr;
}

Status RunMigrationLoop(int from_version, int to_version, const StepContext& context) {
  for (int v = from_version; v < to_version; ++v) {
    Status status = plenko::ds::SUCCESS;
    const StepEntry* entry = FindStep(v + 1);
    if (v < kOldestMigratedVersion || v > kNewestStepSource || entry == nullptr) {
      OMBREL_LOG(ERROR) << "Unhandled schema version during migration: " << v;
      status = plenko::ds::UNKNOWN_SCHEMA_VERSION;
    } else if (entry->step != nullptr) {
      status = entry->step(context);
    }
    if (status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to migrate from schema v" << v << " to v" << v + 1 << ": "
                        << StatusString(status);
      return status;
    }
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

plenko::ds::Status MigrateSchema(int target_version, const options::InitializeOptions& options,
                                 Platform* platform, sql::Database* db, Tracer* tracer,
                                 MetricsDelegate* metrics_delegate,
                                 std::function<void()> on_disk_full,
                                 std::function<void()> on_corruption) {
  if (metrics_delegate != nullptr) metrics_delegate->NoteLocation(OMBREL_FROM_HERE);
  if (!db->InTransaction()) {
    OMBREL_LOG(ERROR) << "Schema migration needs an open transaction";
    return plenko::ds::SQLITE_TRANSACTION_NOT_STARTED;
  }
  int stored = 0;
  Status status = sql::GetUserVersion(db, &stored);
  if (status != plenko::ds::SUCCESS) return status;
  if (stored == target_version) return plenko::ds::SUCCESS;
  if (stored != 0) {
    OMBREL_LOG(INFO) << "Outdated schema version. Version " << stored
                     << " stored in sqlite file vs. version " << target_version
                     << " in executable";
    if (stored > target_version) {
      OMBREL_LOG(ERROR) << "Schema downgrades are not supported. Please delete the application "
                           "data or install a new version of the app.";
      return plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE;
    }
    if (stored >= kOldestMigratedVersion) {
      if (metrics_delegate != nullptr) metrics_delegate->RecordSchemaMigration(target_version);
      StepContext context{options.schema_group(), &options,     platform,
                          db,                     tracer,       metrics_delegate,
                          std::move(on_disk_full), std::move(on_corruption)};
      status = RunMigrationLoop(stored, target_version, context);
      if (status != plenko::ds::SUCCESS) return status;
    } else {
      for (const char* table : kTablesDroppedWhenTooOld) {
        status = db->ExecuteQuery(absl::StrCat("DROP TABLE IF EXISTS ", table), "");
        if (status != plenko::ds::SUCCESS) {
          OMBREL_LOG(ERROR) << "Failed to migrate from schema v" << stored << ": "
                            << StatusString(status);
          return status;
        }
      }
    }
  }
  return sql::SetUserVersion(target_version, db);
}

std::string GetInsertItemSql(const options::InitializeOptions& options) {
  static const char* const kFsColumns[] = {
      "id",           "stable_id",   "proto",          "trashed",
      "is_owner",     "is_folder",   "mime_type",      "modified_date",
      "shared_with_me_date", "viewed_by_me_date", "file_size", "is_tombstone",
      "local_title",  "subscribed",  "team_plenko_stable_id"};
  static const char* const kIosColumns[] = {
      "id", "stable_id", "proto", "trashed", "starred", "is_owner", "mime_type", "is_folder",
      "title", "explicitly_trashed", "hidden", "created_date", "modified_date",
      "modified_by_me_date", "shared_with_me_date", "viewed_by_me_date", "quota_bytes",
      "recency_date", "plenko_space", "app_data_folder_space", "lumbra_space",
      "mobrix_backup_space", "is_tombstone", "machine_root_folder", "arbitrary_sync_folder",
      "subscribed", "trashed_date", "team_plenko_stable_id"};
  std::vector<std::string> columns;
  std::vector<std::string> parameters;
  auto add = [&](const char* column) {
    columns.push_back(column);
    parameters.push_back(absl::StrCat(":", column));
  };
  if (options.schema_group() == kSchemaGroupFs) {
    for (const char* column : kFsColumns) add(column);
  } else {
    for (const char* column : kIosColumns) add(column);
  }
  return absl::StrCat("INSERT OR REPLACE INTO items\n  (", absl::StrJoin(columns, ", "),
                      ")\n  VALUES (", absl::StrJoin(parameters, ", "), ")");
}

}  // namespace ombrel
