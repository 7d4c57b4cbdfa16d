#include "client/common/query_util.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"
#include "dataservice/util/thumbnail_cache_id.h"

namespace ombrel {

using plenko::ds::ItemQueryRequest;
using plenko::ds::MimeTypeSpec;

namespace {

// MIME terms are compared by (is_shortcut, invert, value); the operator is not part of the key.
auto MimeKey(const MimeTypeSpec& filter) {
  return std::make_tuple(filter.is_shortcut(), filter.invert(), std::string_view(filter.value()));
}

struct MimeLess {
  bool operator()(const MimeTypeSpec& a, const MimeTypeSpec& b) const {
    return MimeKey(a) < MimeKey(b);
  }
};

using MimeSet = std::set<MimeTypeSpec, MimeLess>;
using MimeList = std::vector<MimeTypeSpec>;

// Moves the inverted terms of `list` into `inverted`, keeping the positive ones in order.
void SplitOffInverted(MimeList* list, MimeSet* inverted) {
  MimeList positives;
  for (MimeTypeSpec& filter : *list) {
    if (filter.invert()) {
      inverted->insert(filter);
    } else {
      positives.push_back(std::move(filter));
    }
  }
  *list = std::move(positives);
}

MimeList Intersect(MimeList a, MimeList b) {
  std::sort(a.begin(), a.end(), MimeLess());
  std::sort(b.begin(), b.end(), MimeLess());
  MimeList both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both),
                        MimeLess());
  return both;
}

// The combined MIME list, or nullopt when the two queries want nothing in common.
std::optional<MimeList> CombineMimeTypes(const ItemQueryRequest& a, const ItemQueryRequest& b) {
  MimeList from_a(a.mime_type().begin(), a.mime_type().end());
  MimeList from_b(b.mime_type().begin(), b.mime_type().end());
  MimeSet inverted;
  SplitOffInverted(&from_a, &inverted);
  SplitOffInverted(&from_b, &inverted);
  MimeList positives;
  if (from_a.empty() || from_b.empty()) {
    positives = from_a.empty() ? from_b : from_a;
  } else {
    positives = Intersect(from_a, from_b);
  }
  if (positives.empty()) {
    const bool both_wanted_types = !from_a.empty() && !from_b.empty();
    if (both_wanted_types || inverted.empty()) return std::nullopt;
    return MimeList(inverted.begin(), inverted.end());
  }
  const bool all_excluded = std::all_of(positives.begin(), positives.end(), [&](MimeTypeSpec p) {
    p.set_invert(true);
    return inverted.count(p) > 0;
  });
  if (all_excluded) return std::nullopt;
  positives.insert(positives.end(), inverted.begin(), inverted.end());
  return positives;
}

bool IsEmptyOrLocalId(const std::string& id) {
  return id.empty() || absl::StartsWith(id, kLocalIdPrefix);
}

template <typename Filters>
void FillMissingValues(Filters* filters) {
  for (auto& filter : *filters) {
    if (!filter.has_value()) filter.set_value("");
  }
}

template <typename Filters>
void CollectUnresolved(const Filters& filters, std::vector<int64_t>* out) {
  for (const auto& filter : filters) {
    if (filter.has_stable_id() && IsEmptyOrLocalId(filter.value())) out->push_back(filter.stable_id());
  }
}

template <typename Filters>
void ApplyToFilters(const absl::flat_hash_map<int64_t, std::string>& resolved, Filters* filters) {
  for (auto& filter : *filters) {
    auto found = resolved.find(filter.stable_id());
    if (found != resolved.end()) filter.set_value(found->second);
  }
}

template <typename Filters>
bool HasMixedIds(const Filters& filters) {
  bool by_value = false;
  bool by_stable_id = false;
  for (const auto& filter : filters) {
    by_value |= !filter.value().empty();
    by_stable_id |= filter.has_stable_id();
  }
  return by_value && by_stable_id;
}

plenko::ds::ExtendedStatus MakeExtendedStatus(plenko::ds::Status status, const char* message) {
  plenko::ds::ExtendedStatus result;
  result.set_status(status);
  if (message != nullptr) result.set_message(message);
  return result;
}

void AddSpace(plenko::ds::SpaceSpec::Space space, ItemQueryRequest* query) {
  query->add_spaces()->set_space(space);
}

void AddFolderMimeType(ItemQueryRequest* query) {
  query->add_mime_type()->set_value(kFolderMimeType);
}

}  // namespace

bool CombineQueries(const ItemQueryRequest& a, ItemQueryRequest* b) {
  if (a.mime_type_size() == 0 && b->mime_type_size() == 0) {
    b->MergeFrom(a);
    return true;
  }
  std::optional<MimeList> mime_types = CombineMimeTypes(a, *b);
  if (!mime_types) {
    OMBREL_LOG(ERROR) << "Combined query would return no results. [" << a.ShortDebugString()
                      << "] [" << b->ShortDebugString() << "]";
    return false;
  }
  b->MergeFrom(a);
  b->clear_mime_type();
  for (MimeTypeSpec& filter : *mime_types) *b->add_mime_type() = std::move(filter);
  return true;
}

plenko::ds::ExtendedStatus CheckQueryForMixedIds(const ItemQueryRequest& query) {
  if (query.stable_id() > 0 && !query.id().empty()) {
    return MakeExtendedStatus(
        plenko::ds::INVALID_ARGUMENT,
        "Mixed use of both stable ID and item ID is not supported for Query.");
  }
  if (HasMixedIds(query.parent())) {
    OMBREL_LOG(ERROR) << "Found mixed use of both stable ID and item ID for query by parents. "
                         "Please fix as Ombrel will stop supporting this use case soon.";
  }
  if (HasMixedIds(query.ancestor())) {
    OMBREL_LOG(ERROR) << "Found mixed use of both stable ID and item ID for query by ancestors. "
                         "Please fix as Ombrel will stop supporting this use case soon.";
  }
  if (query.team_plenko_id_size() > 0 && query.team_plenko_stable_id_size() > 0) {
    return MakeExtendedStatus(
        plenko::ds::INVALID_ARGUMENT,
        "Mixed use of both stable ID and item ID is not supported for team plenko query");
  }
  if (query.has_workspace_id() && query.has_workspace_stable_id()) {
    return MakeExtendedStatus(plenko::ds::INVALID_ARGUMENT,
                              "Mixed use of both workspace stable ID and workspace ID is not "
                              "supported for item query.");
  }
  return MakeExtendedStatus(plenko::ds::SUCCESS, nullptr);
}

bool IsLocallyConstrained(const ItemQueryRequest& query) {
  if (query.has_offline() || query.local_property_size() > 0) return true;
  return std::any_of(query.parent().begin(), query.parent().end(), [](const auto& parent) {
    return !parent.invert() && absl::StartsWith(parent.value(), kLocalIdPrefix);
  });
}

void FillMissingSpecValues(ItemQueryRequest* query) {
  FillMissingValues(query->mutable_parent());
  FillMissingValues(query->mutable_ancestor());
}

std::vector<int64_t> CollectStableIdsToResolve(const ItemQueryRequest& query) {
  std::vector<int64_t> stable_ids;
  if (query.has_stable_id() && IsEmptyOrLocalId(query.id())) {
    stable_ids.push_back(query.stable_id());
  }
  CollectUnresolved(query.parent(), &stable_ids);
  CollectUnresolved(query.ancestor(), &stable_ids);
  stable_ids.insert(stable_ids.end(), query.team_plenko_stable_id().begin(),
                    query.team_plenko_stable_id().end());
  if (query.has_workspace_stable_id()) stable_ids.push_back(query.workspace_stable_id());
  return stable_ids;
}

void ApplyResolvedItemIds(const absl::flat_hash_map<int64_t, std::string>& resolved,
                          ItemQueryRequest* query) {
  if (query->has_stable_id()) {
    auto found = resolved.find(query->stable_id());
    if (found != resolved.end()) query->set_id(found->second);
  }
  ApplyToFilters(resolved, query->mutable_parent());
  ApplyToFilters(resolved, query->mutable_ancestor());
  for (int64_t stable_id : query->team_plenko_stable_id()) {
    auto found = resolved.find(stable_id);
    if (found != resolved.end()) query->add_team_plenko_id(found->second);
  }
  if (query->has_workspace_stable_id()) {
    auto found = resolved.find(query->workspace_stable_id());
    if (found != resolved.end()) query->set_workspace_id(found->second);
  }
}

bool HasFullTextSpecs(const ItemQueryRequest& query) { return query.full_text_size() > 0; }

ItemQueryRequest MakeTitleFallbackQuery(const ItemQueryRequest& query) {
  ItemQueryRequest fallback = query;
  if (fallback.title_size() == 0) {
    for (const auto& full_text : query.full_text()) {
      plenko::ds::TitleSpec* title = fallback.add_title();
      title->set_operator_(plenko::ds::TitleSpec::CONTAINS);
      title->set_value(full_text.value());
      title->set_invert(full_text.invert());
    }
  }
  fallback.mutable_sort()->set_type(plenko::ds::SortSpec::TITLE);
  fallback.mutable_sort()->set_direction(plenko::ds::SortSpec::ASCENDING);
  fallback.clear_full_text();
  return fallback;
}

bool IsQueryByIdOnly(const ItemQueryRequest& query) {
  return query.has_id() && query.parent_size() == 0 && query.title_size() == 0 &&
         query.mime_type_size() == 0 && query.modified_date_size() == 0 && !query.has_trashed() &&
         !query.has_hidden() && query.viewed_date_size() == 0 && query.owner_size() == 0 &&
         query.writer_size() == 0 && !query.has_starred() && !query.has_shared_with_me() &&
         query.reader_size() == 0 && query.ancestor_size() == 0;
}

plenko::ds::FindByIdsRequest MakeFindByIdsRequest(const ItemQueryRequest& query) {
  plenko::ds::FindByIdsRequest request;
  request.add_id(query.id());
  *request.mutable_field() = query.field();
  *request.mutable_request_descriptor() = query.request_descriptor();
  return request;
}

ItemQueryRequest MakeSpacesQuery(bool with_lumbra) {
  ItemQueryRequest query;
  AddSpace(plenko::ds::SpaceSpec::PLENKO, &query);
  if (with_lumbra) AddSpace(plenko::ds::SpaceSpec::ZARNOK_LUMBRA, &query);
  return query;
}

ItemQueryRequest MakeRootDescendantsQuery(bool with_lumbra) {
  ItemQueryRequest query = MakeSpacesQuery(with_lumbra);
  query.add_ancestor()->set_value(kRootSpecialName);
  return query;
}

ItemQueryRequest MakeRootFoldersQuery() {
  ItemQueryRequest query = MakeRootDescendantsQuery(/*with_lumbra=*/false);
  AddFolderMimeType(&query);
  return query;
}

ItemQueryRequest MakeRootItemQuery() {
  ItemQueryRequest query;
  query.set_id(kRootSpecialName);
  return query;
}

ItemQueryRequest MakeTeamPlenkoQuery(const std::string& team_plenko_id) {
  ItemQueryRequest query;
  query.add_team_plenko_id(team_plenko_id);
  return query;
}

ItemQueryRequest MakeTeamPlenkoFoldersQuery(const std::string& team_plenko_id) {
  ItemQueryRequest query = MakeTeamPlenkoQuery(team_plenko_id);
  AddFolderMimeType(&query);
  return query;
}

plenko::ds::Status ThumbnailCacheIdFromCallerRequest(const plenko::ds::ThumbnailRequest& request,
                                                     uint64_t* id) {
  std::optional<uint64_t> packed = plenko::ds::ThumbnailCacheIdFromRequest(request);
  if (!packed) return plenko::ds::INVALID_ARGUMENT;
  *id = *packed;
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
