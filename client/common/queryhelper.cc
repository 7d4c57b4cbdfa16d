#include "client/common/queryhelper.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/local_data_source.h"

namespace ombrel {

using plenko::ds::DateSpec;
using plenko::ds::Item;
using plenko::ds::ItemQueryRequest;

namespace {

template <typename List, typename Value>
bool Contains(const List& list, const Value& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool IsSharedStoreRoot(const Item& item) {
  if (item.has_team_plenko_stable_id() && item.has_stable_id()) {
    return item.team_plenko_stable_id() == item.stable_id();
  }
  return item.has_team_plenko_id() && item.team_plenko_id() == item.id();
}

bool LiesInSharedStore(const Item& item) {
  return item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
}

// The strings are compared as text that ends at its first zero byte.
std::string LoweredUpToZero(const std::string& text) {
  std::string lowered(text.c_str());
  absl::AsciiStrToLower(&lowered);
  return lowered;
}

// Every word of `value` starts the title or follows a space in it (case-insensitive in ASCII).
bool TitleContainsWords(const std::string& title, const std::string& value) {
  const std::string lowered_title = LoweredUpToZero(title);
  const std::string lowered_value = LoweredUpToZero(value);
  const std::vector<std::string> words =
      absl::StrSplit(lowered_value, absl::ByAnyChar("_ "), absl::SkipEmpty());
  for (const std::string& word : words) {
    if (lowered_title.find(word) == 0) continue;
    if (lowered_title.find(" " + word) == std::string::npos) return false;
  }
  return true;
}

bool TitleSpecMatches(const plenko::ds::TitleSpec& filter, const std::string& title) {
  switch (filter.operator_()) {
    case plenko::ds::TitleSpec::EQUALS:
      return title == filter.value();
    case plenko::ds::TitleSpec::CONTAINS:
      return TitleContainsWords(title, filter.value());
    default:
      return false;
  }
}

bool MatchesTitles(const ItemQueryRequest& query, const Item& item) {
  if (query.title_size() == 0) return true;
  if (!item.has_title()) return false;
  return std::all_of(query.title().begin(), query.title().end(), [&](const auto& filter) {
    return TitleSpecMatches(filter, item.title()) != filter.invert();
  });
}

bool MimeSpecMatches(const plenko::ds::MimeTypeSpec& filter, const Item& item) {
  if (filter.is_shortcut()) {
    return item.shortcut_details().has_target_mime_type() &&
           item.shortcut_details().target_mime_type() == filter.value();
  }
  return item.has_mime_type() && item.mime_type() == filter.value();
}

bool MatchesMimeTypes(const ItemQueryRequest& query, const Item& item) {
  bool has_positive = false;
  bool positive_matched = false;
  for (const auto& filter : query.mime_type()) {
    const bool matched = MimeSpecMatches(filter, item);
    if (filter.invert()) {
      if (matched) return false;
    } else {
      has_positive = true;
      positive_matched |= matched;
    }
  }
  return !has_positive || positive_matched;
}

bool MatchesSpaces(const ItemQueryRequest& query, const Item& item) {
  bool any_wanted = false;
  for (const auto& wanted : query.spaces()) {
    if (wanted.space() == 0) continue;
    any_wanted = true;
    for (const auto& space : item.spaces()) {
      if (space.space() == wanted.space()) return true;
    }
  }
  return !any_wanted;
}

bool CompareDate(DateSpec::Operator op, int64_t value, int64_t bound) {
  switch (op) {
    case DateSpec::LESS_EQUALS:
      return value <= bound;
    case DateSpec::LESS_THAN:
      return value < bound;
    case DateSpec::EQUALS:
      return value == bound;
    case DateSpec::GREATER_THAN:
      return value > bound;
    case DateSpec::GREATER_EQUALS:
      return value >= bound;
    default:
      return false;
  }
}

template <typename Filters>
bool MatchesDates(const Filters& filters, bool has_value, int64_t value) {
  if (filters.empty()) return true;
  if (!has_value) return false;
  return std::all_of(filters.begin(), filters.end(), [value](const DateSpec& filter) {
    return CompareDate(filter.operator_(), value, filter.date_millis());
  });
}

bool MatchesOwners(const ItemQueryRequest& query, const Item& item) {
  return std::all_of(query.owner().begin(), query.owner().end(), [&](const auto& filter) {
    const bool found =
        filter.value() == "me"
            ? item.owned_by_me()
            : std::any_of(item.owner().begin(), item.owner().end(), [&](const auto& owner) {
                return owner.id() == filter.value() || owner.email() == filter.value();
              });
    return found != filter.invert();
  });
}

// A trashed item of another user counts only inside a shared store, and not as its root.
bool MatchesTrashFlag(bool has_wanted, bool wanted, bool has_value, bool value, const Item& item) {
  if (!has_wanted) return true;
  if (!has_value || value != wanted) return false;
  if (!wanted || item.owned_by_me()) return true;
  return LiesInSharedStore(item) && !IsSharedStoreRoot(item);
}

bool MatchesFlag(bool has_wanted, bool wanted, bool has_value, bool value) {
  return !has_wanted || (has_value && value == wanted);
}

bool MatchesWorkspace(const ItemQueryRequest& query, const Item& item) {
  if (!query.workspace_id().empty()) return Contains(item.workspace_id(), query.workspace_id());
  if (query.has_workspace_stable_id()) {
    return Contains(item.workspace_stable_id(), query.workspace_stable_id());
  }
  return true;
}

bool MatchesCorpus(const ItemQueryRequest& query, const Item& item) {
  if (query.parent_size() > 0) return true;
  if (query.team_plenko_id_size() > 0)
    return Contains(query.team_plenko_id(), item.team_plenko_id());
  if (item.team_plenko_id().empty() || item.subscribed() || IsSharedStoreRoot(item)) return true;
  return query.corpora() == ItemQueryRequest::ALL ||
         query.corpora() == ItemQueryRequest::TEAM_PLENKO;
}

bool ParentSpecsMatch(const QueryMatcher& matcher, const Item& item) {
  for (const auto& filter : matcher.query().parent()) {
    const bool found = filter.has_stable_id()
                           ? Contains(item.parent_stable_id(), filter.stable_id())
                           : Contains(item.parent(), IdOrRoot(filter.value(), matcher));
    if (found == filter.invert()) return false;
  }
  return true;
}

bool PropertySpecTest(const plenko::ds::LocalOnlyProperty& wanted, const Item& item) {
  const plenko::ds::LocalOnlyProperty* found = FindLocalOnlyProperty(wanted.key(), item);
  if (found == nullptr) return false;
  if (wanted.has_bool_value()) return found->bool_value() == wanted.bool_value();
  if (wanted.has_int64_value()) return found->int64_value() == wanted.int64_value();
  if (wanted.has_string_value()) return found->string_value() == wanted.string_value();
  return true;
}

bool PropertySpecChainHolds(const plenko::ds::LocalPropertySpec& filter, const Item& item) {
  for (const plenko::ds::LocalPropertySpec* link = &filter; link != nullptr;
       link = link->has_or_local_property_spec() ? &link->or_local_property_spec() : nullptr) {
    if (PropertySpecTest(link->property(), item) != link->invert()) return true;
  }
  return false;
}

bool MatchesAllTerms(const QueryMatcher& matcher, const Item& item) {
  const ItemQueryRequest& query = matcher.query();
  if (query.has_id() && item.id() != IdOrRoot(query.id(), matcher)) return false;
  if (!ParentSpecsMatch(matcher, item)) return false;
  for (const auto& source : query.sources()) {
    if (!Contains(item.sources(), source.value())) return false;
  }
  if (!MatchesTitles(query, item) || !MatchesMimeTypes(query, item)) return false;
  if (query.has_offline() && IsPinned(item) != query.offline()) return false;
  if (!MatchesSpaces(query, item)) return false;
  if (!MatchesDates(query.modified_date(), item.has_modified_date_millis(),
                    item.modified_date_millis()) ||
      !MatchesDates(query.viewed_date(), item.has_last_viewed_by_me_date_millis(),
                    item.last_viewed_by_me_date_millis())) {
    return false;
  }
  if (!MatchesOwners(query, item)) return false;
  if (!MatchesTrashFlag(query.has_trashed(), query.trashed(), item.has_trashed(), item.trashed(),
                        item) ||
      !MatchesFlag(query.has_hidden(), query.hidden(), item.has_hidden(), item.hidden()) ||
      !MatchesFlag(query.has_starred(), query.starred(), item.has_starred(), item.starred()) ||
      !MatchesTrashFlag(query.has_explicitly_trashed(), query.explicitly_trashed(),
                        item.has_explicitly_trashed(), item.explicitly_trashed(), item)) {
    return false;
  }
  if (query.has_shared_with_me() &&
      query.shared_with_me() != (!item.owned_by_me() && item.shared_with_me_date_millis() > 0)) {
    return false;
  }
  if (!ItemMatchesLocalPropertySpecs(matcher, item)) return false;
  if (!MatchesDates(query.shared_with_me_date(), item.has_shared_with_me_date_millis(),
                    item.shared_with_me_date_millis())) {
    return false;
  }
  for (const auto& feature : query.folder_feature()) {
    if (!Contains(item.folder_features(), feature.value())) return false;
  }
  if (!MatchesWorkspace(query, item)) return false;
  if (item.has_subscribed() && !item.subscribed() && item.parent_size() == 0 && !query.has_id()) {
    return false;
  }
  return MatchesCorpus(query, item);
}

bool AncestorMeetsSpec(const plenko::ds::AncestorSpec& filter, const Item& ancestor,
                       const QueryMatcher& matcher) {
  if (filter.has_stable_id()) return ancestor.stable_id() == filter.stable_id();
  return ancestor.id() == IdOrRoot(filter.value(), matcher);
}

// Depth first through the parents of `item`, each parent before the next parent of the same item.
// An explicit stack and a visited set keep a cycle of parents from looping or exhausting the stack.
bool HasMatchingAncestor(const plenko::ds::AncestorSpec& filter, const Item& item,
                         const QueryMatcher& matcher, const ItemLookup& lookup) {
  std::vector<std::string> pending(item.parent().rbegin(), item.parent().rend());
  absl::flat_hash_set<std::string> visited;
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    const Item* parent = lookup(id);
    if (parent == nullptr) continue;
    if (AncestorMeetsSpec(filter, *parent, matcher)) return true;
    pending.insert(pending.end(), parent->parent().rbegin(), parent->parent().rend());
  }
  return false;
}

}  // namespace

std::unique_ptr<QueryMatcher> QueryMatcher::Create(const ItemQueryRequest& query,
                                                   const std::optional<std::string>& root_id) {
  if (!IsQuerySupported(query)) return nullptr;
  if (QueryReferencesRoot(query) && !root_id) return nullptr;
  return std::unique_ptr<QueryMatcher>(new QueryMatcher(root_id, query));
}

bool ItemMatchesQuery(const QueryMatcher& matcher, const Item& item) {
  const bool match = MatchesAllTerms(matcher, item);
  if (OMBREL_LOG_IS_ON(FINE)) {
    OMBREL_LOG(FINE) << "Item " << item.ShortDebugString() << "; Query "
                     << matcher.query().ShortDebugString() << "; Match: " << match;
  }
  return match;
}

bool ItemMatchesLocalPropertySpecs(const QueryMatcher& matcher, const Item& item) {
  const auto& filters = matcher.query().local_property();
  return std::all_of(filters.begin(), filters.end(),
                     [&](const auto& filter) { return PropertySpecChainHolds(filter, item); });
}

bool ItemMatchesQueryAndAncestors(const QueryMatcher& matcher, const Item& item,
                                  const ItemLookup& lookup) {
  if (!ItemMatchesQuery(matcher, item)) return false;
  const auto& filters = matcher.query().ancestor();
  return std::all_of(filters.begin(), filters.end(), [&](const auto& filter) {
    return HasMatchingAncestor(filter, item, matcher, lookup);
  });
}

std::string IdOrRoot(const std::string& id, const QueryMatcher& matcher) {
  if (id != kRootSpecialName) return id;
  if (matcher.root_id()) return *matcher.root_id();
  OMBREL_LOG(ERROR) << "Logic error: can't call IdOrRoot when root id is not provided.";
  return id;
}

bool QueryReferencesRoot(const ItemQueryRequest& query) {
  if (query.has_id() && query.id() == kRootSpecialName) return true;
  return std::any_of(query.parent().begin(), query.parent().end(),
                     [](const auto& parent) { return parent.value() == kRootSpecialName; });
}

namespace {

const char* TirsaRefusal(const ItemQueryRequest& query) {
  if (query.shared_with_me_date_size() > 0) {
    return "Query not supported due to field: shared with me date";
  }
  if (query.has_shared_with_me() && !query.shared_with_me()) {
    return "'Not shared with me' queries are not supported.";
  }
  if (query.has_offline() && !query.offline()) return "'Not pinned' queries are not supported.";
  if (query.source_app_ids_size() > 0) return "Query not supported due to field: source app id";
  if (query.sources_size() > 0) return "Query not supported due to deprecated field: sources";
  const bool full_text = query.full_text_size() > 0;
  const bool relevance = query.has_sort() && query.sort().type() == plenko::ds::SortSpec::RELEVANCE;
  if (full_text && query.has_sort() && !relevance) {
    return "Sorting is not supported for queries with full text terms. Results are always in "
           "descending relevance order.";
  }
  if (!full_text && relevance) {
    return "Relevance sort order can not be specified for queries that are not full text.";
  }
  if (query.team_plenko_id_size() >= 2) return " Query by multiple shared plenko ids not supported";
  return nullptr;
}

}  // namespace

bool IsQuerySupportedByTirsa(const ItemQueryRequest& query) {
  const char* refusal = TirsaRefusal(query);
  if (refusal == nullptr) return true;
  OMBREL_LOG(ERROR) << refusal;
  return false;
}

}  // namespace ombrel
