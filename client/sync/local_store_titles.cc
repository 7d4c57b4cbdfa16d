#include "client/sync/local_store_titles.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/common/platform.h"

namespace ombrel {
namespace sync {

using plenko::ds::Item;
using plenko::ds::Status;

namespace {

std::string LocalTitleKey() { return GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_TITLE); }

void SetLocalTitle(std::string title, Item* item) {
  SetStringLocalOnlyProperty(LocalTitleKey(), std::move(title), item);
}

bool SameParentIds(const Item& a, const Item& b) {
  const absl::flat_hash_set<std::string> left(a.parent().begin(), a.parent().end());
  const absl::flat_hash_set<std::string> right(b.parent().begin(), b.parent().end());
  return left == right;
}

// True when the mapped title may be used; a platform that produced an unsafe name is refused.
bool CheckMappedTitle(const std::string& title) {
  if (IsSafeLocalTitle(title)) return true;
  OMBREL_LOG(ERROR) << "Platform produced an unusable local title '" << title << "'";
  return false;
}

}  // namespace

bool IsSafeLocalTitle(const std::string& title) {
  return !title.empty() && title != "." && title != ".." &&
         title.find('/') == std::string::npos && title.find('\0') == std::string::npos;
}

std::string ItemTitleGenerator::MatchKey(const std::string& title) const {
  if (platform_ == nullptr || platform_->delegate == nullptr) return title;
  return platform_->delegate->GetLocalTitleMatchKey(title);
}

bool ItemTitleGenerator::IsValidTitle(const std::string& title) const {
  if (platform_ == nullptr || platform_->delegate == nullptr) {
    return title == MapLocalTitleDefault(title, 0);
  }
  return platform_->delegate->IsValidLocalTitle(title);
}

std::string ItemTitleGenerator::MapTitle(const Item& item, int64_t counter) const {
  std::string title;
  if (platform_ == nullptr || platform_->delegate == nullptr) {
    title = MapLocalTitleDefault(item.title(), counter);
  } else {
    platform_->delegate->MapLocalTitle(item, counter, &title);
  }
  return title;
}

Status ItemTitleGenerator::PreloadAllTitles() {
  absl::flat_hash_map<int64_t, absl::flat_hash_set<std::string>> titles;
  const Status status = local_data_source_->GetAllLocalTitlesByParent(&titles);
  if (status != plenko::ds::SUCCESS) return status;
  const bool case_sensitive = platform_ != nullptr && platform_->delegate != nullptr &&
                              platform_->delegate->IsLocalTitleCaseSensitive();
  if (!case_sensitive) {
    for (auto& [parent, set] : titles) {
      absl::flat_hash_set<std::string> keys;
      for (const std::string& title : set) keys.insert(MatchKey(title));
      set = std::move(keys);
    }
  }
  titles_by_parent_ = std::move(titles);
  all_titles_loaded_ = true;
  return plenko::ds::SUCCESS;
}

Status ItemTitleGenerator::CheckItemLocalTitle(const Item& item, const std::string& title,
                                               bool* exists) {
  *exists = false;
  const std::string key = MatchKey(title);
  for (int64_t parent : item.parent_stable_id()) {
    auto it = titles_by_parent_.find(parent);
    if (it != titles_by_parent_.end() && it->second.contains(key)) {
      *exists = true;
      return plenko::ds::SUCCESS;
    }
  }
  if (all_titles_loaded_) return plenko::ds::SUCCESS;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_title(), 1774989006u);
  const std::vector<int64_t> parents(item.parent_stable_id().begin(),
                                     item.parent_stable_id().end());
  const Status status =
      local_data_source_->CheckLocalFileNameExists(item.stable_id(), title, parents, exists);
  if (status == plenko::ds::SUCCESS && *exists) RecordItemLocalTitle(item, title);
  return status;
}

Status ItemTitleGenerator::CheckTeamPlenkoRootLocalTitle(int64_t stable_id,
                                                         const std::string& title,
                                                         bool* title_exists) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, title_exists, 1903021306u)) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  *title_exists = false;
  const bool case_sensitive = platform_ != nullptr && platform_->delegate != nullptr &&
                              platform_->delegate->IsLocalTitleCaseSensitive();
  const std::string key = case_sensitive ? title : MatchKey(title);
  if (team_root_next_suffix_.contains(key)) {
    *title_exists = true;
    return plenko::ds::SUCCESS;
  }
  return local_data_source_->CheckLocalTeamPlenkoNameExists(stable_id, title, case_sensitive,
                                                            title_exists);
}

void ItemTitleGenerator::RecordItemLocalTitle(const Item& item, const std::string& title) {
  if (item.trashed()) return;
  const std::string key = MatchKey(title);
  for (int64_t parent : item.parent_stable_id()) titles_by_parent_[parent].insert(key);
}

void ItemTitleGenerator::ReleaseStoredLocalTitle(const Item& stored_item) {
  if (!all_titles_loaded_) return;
  const std::string title = GetLocalTitle(stored_item);
  if (title.empty()) return;
  const std::string key = MatchKey(title);
  for (int64_t parent : stored_item.parent_stable_id()) {
    auto it = titles_by_parent_.find(parent);
    if (it != titles_by_parent_.end()) it->second.erase(key);
  }
}

Status ItemTitleGenerator::GenerateUniqueLocalTitle(Item* item, const CheckFunction& check) {
  const std::string base = MapTitle(*item, 0);
  if (!CheckMappedTitle(base)) return plenko::ds::INVALID_LOCAL_TITLE;
  bool exists = false;
  Status status = check(base, &exists);
  if (status != plenko::ds::SUCCESS) return status;

  const std::string key = MatchKey(base);
  const bool shared_root = IsTeamPlenkoRoot(*item);
  int64_t counter = 1;
  for (int64_t parent : item->parent_stable_id()) {
    auto by_parent = next_suffix_by_parent_.find(parent);
    if (by_parent == next_suffix_by_parent_.end()) continue;
    auto next = by_parent->second.find(key);
    if (next != by_parent->second.end()) counter = std::max(counter, next->second);
  }
  if (shared_root) {
    auto next = team_root_next_suffix_.find(key);
    if (next != team_root_next_suffix_.end()) counter = std::max(counter, next->second);
  }

  std::string candidate = base;
  for (int64_t probes = 0; exists; ++probes) {
    if (probes >= kMaxLocalTitleProbes) {
      OMBREL_LOG(ERROR) << "No free local title for '" << base << "' after " << probes
                        << " numbered candidates";
      return plenko::ds::FILE_EXISTS;
    }
    candidate = MapTitle(*item, counter);
    if (!CheckMappedTitle(candidate)) return plenko::ds::INVALID_LOCAL_TITLE;
    status = check(candidate, &exists);
    if (status != plenko::ds::SUCCESS) return status;
    ++counter;
  }

  if (!item->trashed()) {
    for (int64_t parent : item->parent_stable_id()) next_suffix_by_parent_[parent][key] = counter;
    if (shared_root) team_root_next_suffix_[key] = counter;
  }
  SetLocalTitle(std::move(candidate), item);
  return plenko::ds::SUCCESS;
}

Status GenerateLocalTitle(const LocalStore::PersistOptions& options, bool is_team_plenko_root,
                          const Item& old_item, Item* item, ItemTitleGenerator* generator) {
  if (!options.generate_local_title) {
    const std::string title = GetLocalTitle(*item);
    // A caller-given title becomes a file name: an unsafe one is refused even when nothing else
    // is checked. An item without one is refused by the store itself.
    const bool unsafe = !title.empty() && !IsSafeLocalTitle(title);
    if (!options.file_name_uniqueness && !unsafe) return plenko::ds::SUCCESS;
    if (unsafe || !generator->IsValidTitle(title)) {
      OMBREL_LOG(INFO) << "Item has invalid local title '" << title << "'";
      return plenko::ds::INVALID_LOCAL_TITLE;
    }
    if (options.skip_local_title_check || options.result_of_local_operation) {
      return plenko::ds::SUCCESS;
    }
    bool exists = false;
    const Status status = generator->CheckItemLocalTitle(*item, title, &exists);
    if (status != plenko::ds::SUCCESS) return status;
    if (exists) {
      OMBREL_LOG(INFO) << "File name already exists";
      return plenko::ds::FILE_EXISTS;
    }
    return plenko::ds::SUCCESS;
  }

  if (is_team_plenko_root) {
    if (options.file_name_uniqueness) {
      const int64_t stable_id = item->stable_id();
      return generator->GenerateUniqueLocalTitle(
          item, [generator, stable_id](const std::string& title, bool* exists) {
            return generator->CheckTeamPlenkoRootLocalTitle(stable_id, title, exists);
          });
    }
    std::string title = generator->MapTitle(*item, 0);
    if (!CheckMappedTitle(title)) return plenko::ds::INVALID_LOCAL_TITLE;
    SetLocalTitle(std::move(title), item);
    return plenko::ds::SUCCESS;
  }

  if (!GetLocalTitle(*item).empty() && old_item.trashed() == item->trashed() &&
      old_item.title() == item->title() && SameParentIds(old_item, *item) &&
      old_item.is_tombstone() == item->is_tombstone()) {
    return plenko::ds::SUCCESS;
  }
  if (!options.file_name_uniqueness) {
    std::string title = generator->MapTitle(*item, 0);
    if (!CheckMappedTitle(title)) return plenko::ds::INVALID_LOCAL_TITLE;
    SetLocalTitle(std::move(title), item);
    return plenko::ds::SUCCESS;
  }
  generator->ReleaseStoredLocalTitle(old_item);
  if (options.report_title_conflicts) {
    std::string candidate = generator->MapTitle(*item, 0);
    if (!CheckMappedTitle(candidate)) return plenko::ds::INVALID_LOCAL_TITLE;
    bool exists = false;
    const Status status = generator->CheckItemLocalTitle(*item, candidate, &exists);
    if (status != plenko::ds::SUCCESS) return status;
    if (exists) return plenko::ds::FILE_EXISTS;
    // Recorded, so that a later item of the batch cannot take it too while the store is not
    // asked (after a preload).
    generator->RecordItemLocalTitle(*item, candidate);
    SetLocalTitle(std::move(candidate), item);
    return plenko::ds::SUCCESS;
  }
  const Status status =
      generator->GenerateUniqueLocalTitle(item, [generator, item](const std::string& title,
                                                                   bool* exists) {
        return generator->CheckItemLocalTitle(*item, title, exists);
      });
  if (status == plenko::ds::SUCCESS) generator->RecordItemLocalTitle(*item, GetLocalTitle(*item));
  return status;
}

}  // namespace sync
}  // namespace ombrel
