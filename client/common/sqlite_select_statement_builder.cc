#include "client/common/sqlite_select_statement_builder.h"

#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"

namespace ombrel {

std::string CreateItemsTableStatement(int schema_group) {
  if (schema_group & kSchemaGroupFs) {
    return "CREATE TABLE IF NOT EXISTS items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
           "UNIQUE NOT NULL, proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, "
           "mime_type TEXT NOT NULL COLLATE NOCASE, is_folder BOOLEAN NOT NULL, modified_date "
           "INTEGER, shared_with_me_date INTEGER, viewed_by_me_date INTEGER, file_size INTEGER, "
           "is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed BOOLEAN NOT NULL, "
           "team_plenko_stable_id INTEGER)";
  }
  return "CREATE TABLE IF NOT EXISTS items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
         "UNIQUE NOT NULL, proto BLOB, trashed BOOLEAN NOT NULL, starred BOOLEAN NOT NULL, "
         "is_owner BOOLEAN NOT NULL, mime_type TEXT NOT NULL COLLATE NOCASE, is_folder BOOLEAN "
         "NOT NULL, title TEXT NOT NULL, explicitly_trashed BOOLEAN NOT NULL, hidden BOOLEAN NOT "
         "NULL, created_date INTEGER, modified_date INTEGER, modified_by_me_date INTEGER, "
         "shared_with_me_date INTEGER, viewed_by_me_date INTEGER, quota_bytes INTEGER NOT NULL, "
         "recency_date INTEGER,  plenko_space BOOLEAN NOT NULL, app_data_folder_space BOOLEAN "
         "NOT NULL, lumbra_space BOOLEAN NOT NULL, mobrix_backup_space BOOLEAN NOT NULL, "
         "is_tombstone BOOLEAN NOT NULL, machine_root_folder BOOLEAN NOT NULL, "
         "arbitrary_sync_folder BOOLEAN NOT NULL, subscribed BOOLEAN NOT NULL, trashed_date "
         "INTEGER, team_plenko_stable_id INTEGER)";
}

std::string CreateStableParentsTableStatement(int schema_group) {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS stable_parents (item_stable_id INTEGER NOT NULL, "
      "parent_stable_id INTEGER NOT NULL,";
  if (schema_group & kSchemaGroupFs) sql += "local_title_hash INTEGER NOT NULL,";
  sql += " PRIMARY KEY(item_stable_id, parent_stable_id))";
  return sql;
}

std::string CreateItemPropertiesTableStatement(int schema_group) {
  const std::string head =
      "CREATE TABLE IF NOT EXISTS item_properties (item_stable_id INTEGER NOT NULL, key TEXT "
      "NOT NULL, value BLOB NOT NULL, value_type INTEGER NOT NULL,";
  if (schema_group & kSchemaGroupIos) return head + "PRIMARY KEY(key, item_stable_id))";
  if (schema_group & kSchemaGroupFs) return head + "PRIMARY KEY(item_stable_id, key))";
  return std::string();
}

const IndexInfo kIndexes[kIndexCount] = {
    {"viewed_date_idx",
     "CREATE INDEX IF NOT EXISTS viewed_date_idx ON items (viewed_by_me_date desc, id asc, "
     "trashed, mime_type)",
     kSchemaGroupIos, false},
    {"trashed_tombstone_idx",
     "CREATE INDEX IF NOT EXISTS trashed_tombstone_idx ON items (id asc, trashed, is_tombstone)",
     kSchemaGroupFs, false},
    {"simple_stable_parent_idx",
     "CREATE INDEX IF NOT EXISTS simple_stable_parent_idx ON stable_parents (parent_stable_id "
     "asc, local_title_hash, item_stable_id asc)",
     kSchemaGroupFs, false},
    {"tp_root_idx",
     "CREATE INDEX IF NOT EXISTS tp_root_idx ON items   (proto, stable_id, "
     "team_plenko_stable_id)   WHERE stable_id = team_plenko_stable_id",
     kSchemaGroupIos, true},
    {"tp_root_idx",
     "CREATE INDEX IF NOT EXISTS tp_root_idx ON items   (proto, stable_id, "
     "team_plenko_stable_id, local_title)   WHERE stable_id = team_plenko_stable_id",
     kSchemaGroupFs, true},
    {"teamplenko_query_idx",
     "CREATE INDEX IF NOT EXISTS teamplenko_query_idx ON teamplenko_query "
     "(team_plenko_stable_id)",
     kSchemaGroupIos | kSchemaGroupFs, false},
    {kStableIdsCloudIdIndexName,
     "CREATE INDEX IF NOT EXISTS stable_ids_cloud_id_idx ON stable_ids (cloud_id)",
     kSchemaGroupIos | kSchemaGroupFs, false},
    {"item_folder_idx",
     "CREATE INDEX IF NOT EXISTS item_folder_idx ON items (is_folder) WHERE is_folder = 1",
     kSchemaGroupFs, true},
    {"internal_item_properties_idx",
     "CREATE INDEX IF NOT EXISTS internal_item_properties_idx ON item_properties (key) WHERE key "
     "= 'do-not-upload' OR key = 'pinned' OR key = 'dirty-handle' OR key = 'stale-revision-id' "
     "OR key = 'delete-item-on-startup' OR key = 'explicitly-pinned-folder' OR key = "
     "'trashed-locally' OR key = 'trashed-locally-name'",
     kSchemaGroupFs, true},
    {"internal_item_properties_item_idx",
     "CREATE INDEX IF NOT EXISTS internal_item_properties_item_idx ON item_properties "
     "(item_stable_id)",
     kSchemaGroupIos, false},
    // Named after the index its statement creates, so that dropping by name removes it.
    {"unsubscribed_item_idx",
     "CREATE INDEX IF NOT EXISTS unsubscribed_item_idx ON items (subscribed, "
     "team_plenko_stable_id) WHERE subscribed=0 AND team_plenko_stable_id IS NULL",
     kSchemaGroupFs, true},
    {"trashed_date_idx",
     "CREATE INDEX IF NOT EXISTS trashed_date_idx ON items (trashed_date desc, id asc)",
     kSchemaGroupIos, false},
};

}  // namespace ombrel

// ---------------------------------------------------------------------------------------------
// Select-statement builder.

namespace ombrel {
namespace {

using plenko::ds::ItemQueryRequest;
using plenko::ds::LocalOnlyProperty;
using plenko::ds::LocalPropertySpec;
using plenko::ds::SortSpec;

// NULL sorts first in SQLite; paging compares the same expression the rows are ordered by, so a
// NULL becomes the smallest value on both sides.
constexpr const char* kNullNumber = "-9223372036854775808";

std::string Coalesced(const char* column) {
  return absl::StrCat("COALESCE(items.", column, ", ", kNullNumber, ")");
}

// ASCII punctuation, independent of the process locale.
bool IsAsciiPunct(unsigned char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

bool FsLacksSortColumn(SortSpec::Type type) {
  switch (type) {
    case SortSpec::LAST_MODIFIED:
    case SortSpec::TITLE:
    case SortSpec::RELEVANCE:
    case SortSpec::LAST_VIEWED_BY_ME:
      return false;
    default:
      return true;
  }
}

}  // namespace

SqliteSelectStatementBuilder::SqliteSelectStatementBuilder(const ItemQueryRequest& query,
                                                           int schema_group,
                                                           int64_t root_stable_id,
                                                           bool use_id_sort, bool use_local_title,
                                                           bool case_sensitive_titles)
    : query_(query),
      schema_group_(schema_group),
      root_stable_id_(root_stable_id),
      use_id_sort_(use_id_sort),
      use_local_title_(use_local_title),
      case_sensitive_titles_(case_sensitive_titles) {
  single_parent_ = query_.parent_size() == 1 && !query_.parent(0).invert();
  if (query_.has_offline()) {
    LocalPropertySpec* pinned = query_.add_local_property();
    pinned->mutable_property()->set_key(GetLocalPropertyKeyName(LocalPropertyKey::PINNED));
    pinned->mutable_property()->set_bool_value(query_.offline());
  }
  sort_by_local_property_ = query_.has_sort() && query_.sort().has_property_first();
  if (sort_by_local_property_ && query_.local_property_size() == 1 &&
      !query_.local_property(0).invert() &&
      query_.local_property(0).property().key() == query_.sort().property_first().key()) {
    sort_by_local_property_ = false;
  }
}

std::vector<std::string> SqliteSelectStatementBuilder::SortTypeToFieldNames(
    SortSpec::Type type, bool use_local_title) {
  switch (type) {
    case SortSpec::LAST_MODIFIED: return {Coalesced("modified_date")};
    case SortSpec::LAST_MODIFIED_BY_ME: return {Coalesced("modified_by_me_date")};
    case SortSpec::USER_QUOTA: return {Coalesced("quota_bytes")};
    case SortSpec::TITLE:
      return {use_local_title ? "COALESCE(items.local_title, '') COLLATE UTF8NOCASE"
                              : "items.title COLLATE UTF8NOCASE"};
    case SortSpec::RELEVANCE:
      OMBREL_LOG(INFO) << "SortSpec::RELEVANCE is not supported; sorting by ID.";
      return {"items.id"};
    case SortSpec::LAST_VIEWED_BY_ME: return {Coalesced("viewed_by_me_date")};
    case SortSpec::SHARED_DATE: return {Coalesced("shared_with_me_date")};
    case SortSpec::STARRED: return {Coalesced("starred")};
    case SortSpec::CREATED_DATE: return {Coalesced("created_date")};
    case SortSpec::RECENT: return {Coalesced("recency_date")};
    case SortSpec::TRASHED_DATE: return {Coalesced("trashed_date")};
    case SortSpec::LAST_VIEWED_BY_ME_OR_CREATED:
      return {Coalesced("viewed_by_me_date"), Coalesced("created_date")};
  }
  return {"items.id"};
}

std::string SqliteSelectStatementBuilder::NextParam(const char* family, int* counter,
                                                    Value value) {
  std::string name = absl::StrCat(family, (*counter)++);
  params_.emplace_back(name, std::move(value));
  return name;
}

void SqliteSelectStatementBuilder::Unsupported(const char* what) {
  OMBREL_LOG(ERROR) << "FS schema group does not support querying on " << what << ".";
  status_ = plenko::ds::UNSUPPORTED;
}

std::string SqliteSelectStatementBuilder::PropertyCondition(const LocalOnlyProperty& property,
                                                            const char* key_column,
                                                            const char* value_column) {
  std::string text = absl::StrCat(key_column, " = ",
                                  NextParam(":LPK", &local_property_key_counter_, property.key()));
  if (property.has_string_value()) {
    absl::StrAppend(&text, " AND ", value_column, " = ",
                    NextParam(":LPV", &local_property_value_counter_, property.string_value()));
  } else if (property.has_int64_value()) {
    absl::StrAppend(&text, " AND ", value_column, " = ", property.int64_value());
  } else if (property.has_bool_value()) {
    absl::StrAppend(&text, " AND ", value_column, " = ", property.bool_value() ? "1" : "0");
  }
  return text;
}

void SqliteSelectStatementBuilder::AddLocalPropertyJoins() {
  const auto& specs = query_.local_property();
  if (specs.empty()) return;
  if (specs.size() == 1 && !specs[0].invert() && !specs[0].has_or_local_property_spec()) {
    absl::StrAppend(&sql_,
                    "INNER JOIN item_properties local_property ON (items.stable_id = "
                    "local_property.item_stable_id AND ",
                    PropertyCondition(specs[0].property(), "local_property.key",
                                      "local_property.value"),
                    ") ");
    return;
  }
  // Counted per item over all of its property rows. The join is LEFT so that an item without any
  // property row still meets the conditions that only exclude ("not pinned").
  std::vector<std::string> plain;
  std::vector<std::string> inverted;
  std::string group_columns;
  auto condition = [this](const LocalOnlyProperty& property) {
    return absl::StrCat("(", PropertyCondition(property, "key", "value"), ")");
  };
  int groups = 0;
  for (const LocalPropertySpec& query_spec : specs) {
    if (!query_spec.has_or_local_property_spec()) {
      (query_spec.invert() ? inverted : plain).push_back(condition(query_spec.property()));
      continue;
    }
    std::vector<std::string> group_plain;
    std::vector<std::string> group_inverted;
    for (const LocalPropertySpec* link = &query_spec; link != nullptr;
         link = link->has_or_local_property_spec() ? &link->or_local_property_spec() : nullptr) {
      (link->invert() ? group_inverted : group_plain).push_back(condition(link->property()));
    }
    const int g = groups++;
    std::vector<std::string> alternatives;
    if (!group_plain.empty()) {
      absl::StrAppend(&group_columns, ", SUM(CASE WHEN (", absl::StrJoin(group_plain, " OR "),
                      ") THEN 1 ELSE 0 END) or_property_count", g);
      alternatives.push_back(absl::StrCat("COALESCE(or_property_count", g, ", 0) > 0"));
    }
    if (!group_inverted.empty()) {
      absl::StrAppend(&group_columns, ", SUM(CASE WHEN (", absl::StrJoin(group_inverted, " OR "),
                      ") THEN 1 ELSE 0 END) or_inv_property_count", g);
      alternatives.push_back(absl::StrCat("COALESCE(or_inv_property_count", g, ", 0) < ",
                                          group_inverted.size()));
    }
    property_where_.push_back(absl::StrCat("(", absl::StrJoin(alternatives, " OR "), ")"));
  }
  std::string columns;
  if (!plain.empty()) {
    absl::StrAppend(&columns, ", SUM(CASE WHEN (", absl::StrJoin(plain, " OR "),
                    ") THEN 1 ELSE 0 END) property_count");
    property_where_.insert(property_where_.begin(),
                           absl::StrCat("COALESCE(property_count, 0) = ", plain.size()));
  }
  if (!inverted.empty()) {
    absl::StrAppend(&columns, ", SUM(CASE WHEN (", absl::StrJoin(inverted, " OR "),
                    ") THEN 1 ELSE 0 END) inv_property_count");
    property_where_.insert(property_where_.begin() + (plain.empty() ? 0 : 1),
                           "COALESCE(inv_property_count, 0) = 0");
  }
  absl::StrAppend(&sql_, "LEFT JOIN (SELECT item_stable_id AS grouped_item_stable_id", columns,
                  group_columns,
                  " FROM item_properties GROUP BY item_stable_id) ON items.stable_id = "
                  "grouped_item_stable_id ");
}

void SqliteSelectStatementBuilder::AddSortPropertyJoin() {
  if (!sort_by_local_property_) return;
  absl::StrAppend(&sql_,
                  "LEFT JOIN item_properties sort_local_property ON (items.stable_id = "
                  "sort_local_property.item_stable_id AND ",
                  PropertyCondition(query_.sort().property_first(), "sort_local_property.key",
                                    "sort_local_property.value"),
                  ") ");
}

void SqliteSelectStatementBuilder::AddStoreSelection() {
  if (query_.corpora() == ItemQueryRequest::ALL) return;
  if (query_.team_plenko_stable_id_size() > 0) {
    absl::StrAppend(&sql_, " AND items.team_plenko_stable_id IN (",
                    absl::StrJoin(query_.team_plenko_stable_id(), ", "), ")");
  } else if (query_.corpora() == ItemQueryRequest::SUBSCRIBED && query_.has_trashed() &&
             query_.trashed()) {
    sql_ += " AND items.team_plenko_stable_id IS NULL";
  } else if (query_.corpora() == ItemQueryRequest::TEAM_PLENKO) {
    sql_ += " AND items.team_plenko_stable_id IS NOT NULL";
  } else {
    sql_ += " AND (items.subscribed = 1 OR items.team_plenko_stable_id IS NULL)";
  }
}

void SqliteSelectStatementBuilder::AddBooleanFilters() {
  const bool fs = schema_group_ == kSchemaGroupFs;
  const bool no_team_list = query_.team_plenko_stable_id_size() == 0;
  if (query_.has_shortcut_target_stable_id()) {
    absl::StrAppend(&sql_, " AND shortcut_details.target_stable_id = ",
                    query_.shortcut_target_stable_id());
  }
  if (query_.has_trashed()) {
    absl::StrAppend(&sql_, " AND items.trashed = ", query_.trashed() ? "1" : "0");
    if (query_.trashed() && no_team_list) sql_ += " AND items.is_owner = 1";
  }
  if (query_.has_starred()) {
    if (fs) {
      Unsupported("starred");
    } else {
      absl::StrAppend(&sql_, " AND items.starred = ", query_.starred() ? "1" : "0");
    }
  }
  if (query_.has_explicitly_trashed()) {
    if (fs) {
      Unsupported("explicitly_trashed");
    } else {
      absl::StrAppend(&sql_, " AND items.explicitly_trashed = ",
                      query_.explicitly_trashed() ? "1" : "0");
      if (query_.explicitly_trashed() && no_team_list) sql_ += " AND items.is_owner = 1";
    }
  }
  if (query_.has_hidden()) {
    if (fs) {
      Unsupported("hidden");
    } else {
      absl::StrAppend(&sql_, " AND items.hidden = ", query_.hidden() ? "1" : "0");
    }
  }
  if (query_.owner_size() == 1 && query_.owner(0).value() == "me") {
    absl::StrAppend(&sql_, " AND items.is_owner = ", query_.owner(0).invert() ? "0" : "1");
  }
  if (query_.shared_with_me()) {
    sql_ += " AND items.is_owner = 0 AND COALESCE(items.shared_with_me_date, 0) > 0";
  }
}

void SqliteSelectStatementBuilder::AddDateSpec(const plenko::ds::DateSpec& query_spec) {
  switch (query_spec.operator_()) {
    case plenko::ds::DateSpec::LESS_EQUALS: sql_ += " <= "; break;
    case plenko::ds::DateSpec::LESS_THAN: sql_ += " < "; break;
    case plenko::ds::DateSpec::EQUALS: sql_ += " = "; break;
    case plenko::ds::DateSpec::GREATER_THAN: sql_ += " > "; break;
    case plenko::ds::DateSpec::GREATER_EQUALS: sql_ += " >= "; break;
    default:
      OMBREL_LOG(ERROR) << "Unknown DateSpec::Operator. Treating as LESS_EQUALS";
      sql_ += " <= ";
  }
  absl::StrAppend(&sql_, query_spec.date_millis());
}

void SqliteSelectStatementBuilder::AddDateRanges() {
  const bool fs = schema_group_ == kSchemaGroupFs;
  struct Range {
    const google::protobuf::RepeatedPtrField<plenko::ds::DateSpec>* specs;
    const char* column;
    const char* what;
  };
  const Range ranges[] = {
      {&query_.modified_date(), " AND items.modified_date", "modified date"},
      {&query_.shared_with_me_date(), " AND items.shared_with_me_date", "shared with me date"},
      {&query_.viewed_date(), " AND items.viewed_by_me_date", "viewed by me date"},
  };
  for (const Range& range : ranges) {
    if (range.specs->empty()) continue;
    if (fs) {
      Unsupported(range.what);
      continue;
    }
    for (const plenko::ds::DateSpec& query_spec : *range.specs) {
      sql_ += range.column;
      AddDateSpec(query_spec);
    }
  }
}

void SqliteSelectStatementBuilder::AddTitles() {
  const char* column = use_local_title_ ? "items.local_title" : "items.title";
  for (const plenko::ds::TitleSpec& query_spec : query_.title()) {
    if (query_spec.operator_() == plenko::ds::TitleSpec::EQUALS) {
      absl::StrAppend(&sql_, " AND ", query_spec.invert() ? "NOT " : "", column, " = ",
                      NextParam(":ETITLE", &exact_title_counter_, query_spec.value()));
      if (use_local_title_ && !case_sensitive_titles_) sql_ += " COLLATE CASEINSENSITIVE ";
      continue;
    }
    std::vector<std::string> words = absl::StrSplit(query_spec.value(), absl::ByAnyChar("_ "),
                                                    absl::SkipEmpty());
    for (size_t i = 0; i < words.size(); ++i) {
      std::string pattern = "(^|[^\\w]|_)";
      for (char c : words[i]) {
        if (IsAsciiPunct(static_cast<unsigned char>(c))) pattern += '\\';
        pattern += c;
      }
      absl::StrAppend(&sql_, " AND ", query_spec.invert() && i == 0 ? "NOT (" : "", "(", column,
                      " REGEXP ", NextParam(":CTITLE", &contains_title_counter_, pattern),
                      " IS NOT NULL)");
      if (query_spec.invert() && i + 1 == words.size()) sql_ += ")";
    }
  }
}

void SqliteSelectStatementBuilder::AddMimeTypes() {
  auto comparison = [this](const plenko::ds::MimeTypeSpec& query_spec) {
    if (query_spec.operator_() != plenko::ds::MimeTypeSpec::CONTAINS) {
      return absl::StrCat("= ", NextParam(":MIM", &mime_type_counter_, query_spec.value()));
    }
    // Values are matched literally: % and _ in a MIME type are not wildcards.
    std::string escaped = sql::EscapeLikeValue(query_spec.value());
    std::string pattern = !query_spec.value().empty() && query_spec.value().back() == '/'
                              ? escaped + "%"
                              : absl::StrCat("%", escaped, "%");
    return absl::StrCat("LIKE ", NextParam(":MIM", &mime_type_counter_, pattern),
                        " ESCAPE '\\'");
  };
  bool first = true;
  for (const auto& query_spec : query_.mime_type()) {
    if (query_spec.invert()) continue;
    absl::StrAppend(&sql_, first ? " AND (" : " OR ",
                    query_spec.is_shortcut() ? "shortcut_details.target_mime_type " : "items.mime_type ",
                    comparison(query_spec));
    first = false;
  }
  if (!first) sql_ += ")";
  first = true;
  for (const auto& query_spec : query_.mime_type()) {
    if (!query_spec.invert() || !query_spec.is_shortcut()) continue;
    absl::StrAppend(&sql_,
                    first ? " AND (shortcut_details.target_mime_type IS NULL OR (NOT "
                          : " AND NOT ",
                    "shortcut_details.target_mime_type ", comparison(query_spec));
    first = false;
  }
  if (!first) sql_ += "))";
  for (const auto& query_spec : query_.mime_type()) {
    if (query_spec.invert() && !query_spec.is_shortcut()) {
      absl::StrAppend(&sql_, " AND NOT items.mime_type ", comparison(query_spec));
    }
  }
}

void SqliteSelectStatementBuilder::AddParentsAndAncestors() {
  if (single_parent_) {
    absl::StrAppend(&sql_, " AND stable_parents.parent_stable_id = ",
                    NextParam(":PAR", &parent_counter_, query_.parent(0).stable_id()));
  } else {
    for (const auto& query_spec : query_.parent()) {
      absl::StrAppend(&sql_, " AND items.stable_id ", query_spec.invert() ? "NOT " : "",
                      "IN (SELECT item_stable_id FROM stable_parents WHERE parent_stable_id = ",
                      NextParam(":PAR", &parent_counter_, query_spec.stable_id()), ")");
    }
  }
  for (const auto& query_spec : query_.ancestor()) {
    absl::StrAppend(&sql_,
                    " AND items.stable_id IN (SELECT descendant_stable_id FROM stable_ancestors "
                    "WHERE ancestor_stable_id = ",
                    NextParam(":ANC", &ancestor_counter_, query_spec.stable_id()), ")");
  }
}

void SqliteSelectStatementBuilder::AddSpacesAndFeatures() {
  const bool fs = schema_group_ == kSchemaGroupFs;
  if (query_.spaces_size() > 0) {
    if (fs) {
      Unsupported("spaces");
    } else {
      static const char* const kColumns[] = {nullptr, "items.plenko_space = 1",
                                             "items.app_data_folder_space = 1",
                                             "items.lumbra_space = 1",
                                             "items.mobrix_backup_space = 1"};
      std::vector<std::string> terms;
      for (const auto& query_spec : query_.spaces()) {
        if (query_spec.space() >= 1 && query_spec.space() <= 4) terms.push_back(kColumns[query_spec.space()]);
      }
      if (!terms.empty()) absl::StrAppend(&sql_, " AND (", absl::StrJoin(terms, " OR "), ")");
    }
  }
  if (query_.folder_feature_size() > 0) {
    if (fs) {
      Unsupported("folder features");
      return;
    }
    for (const auto& query_spec : query_.folder_feature()) {
      if (query_spec.value() == kMachineRoot) sql_ += " AND items.machine_root_folder = 1";
      if (query_spec.value() == kArbitrarySync) sql_ += " AND items.arbitrary_sync_folder = 1";
    }
  }
}

std::vector<std::string> SqliteSelectStatementBuilder::StartAfterValues(
    const plenko::ds::Item& item, const std::vector<std::string>& fields) {
  struct Key {
    bool carried;   // the item carries the field, so its row holds exactly this value
    int64_t value;  // the writer's value otherwise: 0, or NULL for the trashed date
  };
  std::vector<Key> keys;
  const SortSpec& sort = query_.sort();
  switch (sort.type()) {
    case SortSpec::TITLE:
      // Always bound, also when empty: an unbound NULL would end paging silently. A missing local
      // title is stored as NULL and ordered as the empty title, which GetLocalTitle answers.
      params_.emplace_back(":OTITLE", use_local_title_ ? GetLocalTitle(item) : item.title());
      return {":OTITLE"};
    case SortSpec::RELEVANCE: return {":OID"};
    case SortSpec::LAST_MODIFIED:
      keys = {{item.has_modified_date_millis(), item.modified_date_millis()}};
      break;
    case SortSpec::LAST_MODIFIED_BY_ME:
      keys = {{item.has_modified_by_me_date_millis(), item.modified_by_me_date_millis()}};
      break;
    case SortSpec::USER_QUOTA:
      keys = {{item.has_quota_bytes_used(), item.quota_bytes_used()}};
      break;
    case SortSpec::LAST_VIEWED_BY_ME:
      keys = {{item.has_last_viewed_by_me_date_millis(), item.last_viewed_by_me_date_millis()}};
      break;
    case SortSpec::SHARED_DATE:
      keys = {{item.has_shared_with_me_date_millis(), item.shared_with_me_date_millis()}};
      break;
    case SortSpec::STARRED: keys = {{item.has_starred(), item.starred() ? 1 : 0}}; break;
    case SortSpec::CREATED_DATE:
      keys = {{item.has_create_date_millis(), item.create_date_millis()}};
      break;
    case SortSpec::RECENT:
      keys = {{item.has_recency_date_millis(), item.recency_date_millis()}};
      break;
    case SortSpec::TRASHED_DATE:
      keys = {{item.has_trashed_date_millis(),
               item.has_trashed_date_millis() ? item.trashed_date_millis()
                                              : std::numeric_limits<int64_t>::min()}};
      break;
    case SortSpec::LAST_VIEWED_BY_ME_OR_CREATED:
      keys = {{item.has_last_viewed_by_me_date_millis(), item.last_viewed_by_me_date_millis()},
              {item.has_create_date_millis(), item.create_date_millis()}};
      break;
  }
  std::vector<std::string> values;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].carried) {
      values.push_back(absl::StrCat(keys[i].value));
      continue;
    }
    // An unset field may be stored as 0 or as NULL (rows written before the column was filled):
    // the item's own row tells which, through the very expression the rows are ordered by (the
    // subquery's `items` hides the outer one). The writer's value stands in for a row that is gone.
    values.push_back(absl::StrCat("COALESCE((SELECT ", fields[i],
                                  " FROM items WHERE items.stable_id = ", item.stable_id(),
                                  "), ", keys[i].value, ")"));
  }
  return values;
}

void SqliteSelectStatementBuilder::AddStartAfter(const plenko::ds::Item& item) {
  params_.emplace_back(":OID", item.id());
  if (!query_.has_sort()) {
    sql_ += " AND items.id > :OID";
    return;
  }
  const SortSpec& sort = query_.sort();
  const std::vector<std::string> fields = SortTypeToFieldNames(sort.type(), use_local_title_);
  const std::vector<std::string> values = StartAfterValues(item, fields);
  const char* op = sort.direction() == SortSpec::DESCENDING ? " < " : " > ";
  // (f1 op v1) OR (f1 = v1 AND ((f2 op v2) OR (f2 = v2 AND id > :OID))): one position in the
  // whole ordering, so no row repeats or is skipped across pages.
  std::string tail = "items.id > :OID";
  for (size_t i = fields.size(); i-- > 0;) {
    tail = absl::StrCat(fields[i], op, values[i], " OR (", fields[i], " = ", values[i], " AND ",
                        i + 1 == fields.size() ? tail : absl::StrCat("(", tail, ")"), ")");
  }
  std::string position;
  if (!sort.folders_first()) {
    position = absl::StrCat("(", tail, ")");
  } else if (IsFolderOrShortcutToFolder(item)) {
    position = absl::StrCat("(items.is_folder = 0 OR ", tail, ")");
  } else {
    position = absl::StrCat("items.is_folder = 0 AND (", tail, ")");
  }
  if (sort_by_local_property_) {
    // The rows are ordered by whether they carry the sort property before anything else, so the
    // page's position starts there too: whether the last item carries it is read from the store,
    // where the property rows live.
    const std::string carries = "(sort_local_property.key IS NOT NULL)";
    const std::string last_carries = absl::StrCat(
        "EXISTS (SELECT 1 FROM item_properties last_property WHERE "
        "last_property.item_stable_id = ",
        item.stable_id(), " AND ",
        PropertyCondition(sort.property_first(), "last_property.key", "last_property.value"),
        ")");
    position = absl::StrCat("(", carries, " < ", last_carries, " OR (", carries, " = ",
                            last_carries, " AND ", position, "))");
  }
  absl::StrAppend(&sql_, " AND ", position);
}

void SqliteSelectStatementBuilder::AddOrdering() {
  std::vector<std::string> terms;
  if (query_.has_sort()) {
    const SortSpec& sort = query_.sort();
    if (sort_by_local_property_) terms.push_back("sort_local_property.key DESC");
    if (sort.folders_first()) terms.push_back("items.is_folder DESC");
    const char* direction = sort.direction() == SortSpec::ASCENDING ? " ASC" : " DESC";
    for (const std::string& field : SortTypeToFieldNames(sort.type(), use_local_title_)) {
      terms.push_back(field + direction);
    }
  }
  // The id is always the last key: pages continue after the last item's id, which only works
  // when ties (and unsorted queries) are ordered by it.
  terms.push_back("items.id ASC");
  absl::StrAppend(&sql_, " ORDER BY ", absl::StrJoin(terms, ", "));
}

std::string SqliteSelectStatementBuilder::Build(int limit, const plenko::ds::Item* start_after) {
  if (limit < 0) status_ = plenko::ds::INVALID_ARGUMENT;
  if (schema_group_ == kSchemaGroupFs && query_.has_sort() &&
      FsLacksSortColumn(query_.sort().type())) {
    Unsupported("this sort order");
  }
  if (query_.ancestor_size() > 0) {
    sql_ +=
        "WITH RECURSIVE stable_ancestors AS ( SELECT item_stable_id AS descendant_stable_id, "
        "parent_stable_id AS ancestor_stable_id FROM stable_parents UNION SELECT "
        "p.item_stable_id, a.ancestor_stable_id FROM stable_parents p JOIN stable_ancestors AS a "
        "ON p.parent_stable_id = a.descendant_stable_id) ";
  }
  sql_ += "SELECT items.proto FROM items ";
  if (single_parent_) {
    sql_ += "INNER JOIN stable_parents ON items.stable_id = stable_parents.item_stable_id ";
  }
  AddLocalPropertyJoins();
  AddSortPropertyJoin();
  bool shortcut_join = query_.has_shortcut_target_stable_id();
  for (const auto& query_spec : query_.mime_type()) shortcut_join |= query_spec.is_shortcut();
  if (shortcut_join) {
    sql_ += "LEFT JOIN shortcut_details ON items.stable_id = shortcut_details.shortcut_stable_id ";
  }
  params_.emplace_back(":ROOT", root_stable_id_);
  sql_ +=
      "WHERE items.stable_id != :ROOT AND (items.team_plenko_stable_id IS NULL OR "
      "items.stable_id != items.team_plenko_stable_id)";
  for (const std::string& term : property_where_) absl::StrAppend(&sql_, " AND ", term);
  AddStoreSelection();
  AddBooleanFilters();
  AddDateRanges();
  AddTitles();
  AddMimeTypes();
  AddParentsAndAncestors();
  AddSpacesAndFeatures();
  if (start_after != nullptr) AddStartAfter(*start_after);
  if (query_.has_workspace_stable_id()) {
    params_.emplace_back(":WSID", query_.workspace_stable_id());
    sql_ +=
        " AND items.stable_id IN (SELECT item_stable_id FROM item_workspaces WHERE "
        "workspace_stable_id = :WSID)";
  }
  AddOrdering();
  if (limit > 0) absl::StrAppend(&sql_, " LIMIT ", limit);
  return sql_;
}

bool SqliteSelectStatementBuilder::BindParams(sql::Statement* statement) {
  for (const auto& [name, value] : params_) {
    int position = statement->GetParamIndex(name);
    if (position == 0) return false;
    bool ok = std::holds_alternative<int64_t>(value)
                  ? statement->BindInt64Param(std::get<int64_t>(value), position, name)
                  : statement->BindTextParam(std::get<std::string>(value), position, name);
    if (!ok) return false;
  }
  params_.clear();
  return true;
}

}  // namespace ombrel
