// Lookup and directory listing: which entry a name denotes in a folder, and what a folder holds.
// Synthetic folders answer first; otherwise the folder's children are fetched into the local store
// and read from it, and every item read enters the entry cache. Also the small synchronous
// questions other operations put to the entry cache.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/clock.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel.h"
#include "client/common/structured_logger.h"
#include "fs/common/metrics_recorder.h"
#include "fs/core/stream/latency_metric.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/i18n/normalize.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;

// The item lies in a shared store without being that store's root.
bool IsInSharedPlenkoButNotRoot(const Item& item) {
  const int64_t team = item.team_plenko_stable_id();
  if (team < 1 && item.team_plenko_id().empty()) return false;
  if (item.has_team_plenko_stable_id() && item.has_stable_id()) return team != item.stable_id();
  if (!item.has_team_plenko_id()) return true;
  return item.id() != item.team_plenko_id();
}

bool IsSharedFolder(const Item& item, const GlobalFeatureConfig& global) {
  if (item.mime_type() != kFolderMimeType) return false;
  if (global.subfolder_sharing_support() && IsInSharedPlenkoButNotRoot(item)) {
    return item.has_own_permissions();
  }
  return item.shared();
}

// Fills the lookup's log record when the answer comes, then passes the answer on.
OmbrelFS::EntryIdCallback LogLookupAnswer(StructuredLogger* logger,
                                          std::shared_ptr<StructuredLogEntry> log,
                                          OmbrelFS::EntryIdCallback callback) {
  return [logger, log = std::move(log), callback = std::move(callback)](Status status, EntryId id) {
    log->set_status(status);
    if (status == plenko::ds::SUCCESS) log->set_entry_id(id.value());
    logger->LogLevel(4, *log);
    callback(status, id);
  };
}

ItemDirEntriesCallback LogListingAnswer(StructuredLogger* logger,
                                        std::shared_ptr<StructuredLogEntry> log,
                                        ItemDirEntriesCallback callback) {
  return [logger, log = std::move(log), callback = std::move(callback)](Status status,
                                                                        ItemDirEntries listing) {
    log->set_status(status);
    if (status == plenko::ds::SUCCESS) {
      for (const auto& [entry, item] : listing) log->add_dir_entry_id(entry.metadata.id.value());
    }
    logger->LogLevel(4, *log);
    callback(status, std::move(listing));
  };
}

std::shared_ptr<StructuredLogEntry> NewOperationLog(StructuredLogEntry::EntryType type,
                                                    const ClientId& client, EntryId parent) {
  auto log = std::make_shared<StructuredLogEntry>();
  log->set_type(type);
  log->set_start_timestamp_usec(absl::ToUnixMicros(absl::Now()));
  log->set_pid(client.pid);
  log->set_parent_entry_id(parent.value());
  return log;
}

}  // namespace

void OmbrelFSImpl::Lookup(const ClientId& client, EntryId parent, const std::string& name,
                          EntryIdCallback callback) {
  if (!ombrel_ || !metrics_recorder_) {
    callback(plenko::ds::TEMPORARILY_UNAVAILABLE, EntryId());
    return;
  }
  auto metric = LatencyMetric::Start(metrics_recorder_, LOOKUP_LATENCY);
  metrics_recorder_->OnLookUpOrLookUpAll(client);
  auto log = NewOperationLog(StructuredLogEntry::OMBREL_FS_LOOKUP, client, parent);
  log->set_title(name);
  if (structured_logger_) callback = LogLookupAnswer(structured_logger_, log, std::move(callback));

  std::string normalized;
  if (!Utf8ToNFC(name, &normalized)) {
    OMBREL_LOG(ERROR) << "Failed to normalize item title.";
    callback(plenko::ds::INVALID_ARGUMENT, EntryId());
    return;
  }
  for (OmbrelFSHandler* handler : handlers_) {
    log->set_fs_handler_type(handler->GetType());
    if (handler->MaybeLookup(client, parent, normalized, callback)) return;
  }
  log->clear_fs_handler_type();
  LookupInCachedFolder(
      client, parent, normalized,
      [metric, log, callback = std::move(callback)](Status status, const LocalLookupResult& found) {
        if (status == plenko::ds::SUCCESS) {
          log->set_stable_id(found.stable_id);
          metric->Finish();
        }
        callback(status, found.entry_id);
      });
}

void OmbrelFSImpl::LookupInCachedFolder(const ClientId& client, EntryId parent,
                                        const std::string& name, LocalLookupCallback callback) {
  const Entry* folder = GetCachedEntry(parent);
  if (folder && folder->metadata.type == kShortcut) {
    folder = entry_cache_.FindByStableId(folder->shortcut_target_stable_id);
  }
  if (!folder || folder->metadata.type != kFolder) {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, LocalLookupResult());
    return;
  }
  if (!(folder->metadata.attr_mask & kAttrExecute)) {
    callback(plenko::ds::PERMISSION_DENIED, LocalLookupResult());
    return;
  }
  const StableId folder_id = folder->stable_id;
  auto look_in_store = [this, folder_id, name, callback = std::move(callback)](Status status) {
    if (status != plenko::ds::SUCCESS) {
      callback(status, LocalLookupResult());
      return;
    }
    RunLocalLookup(folder_id, name, callback);
  };
  if (!query_manager_) {
    look_in_store(plenko::ds::SUCCESS);
    return;
  }
  query_manager_->MaybeQueryFolder(client, QueryManager::kUserPriority, folder_id,
                                   std::move(look_in_store));
}

void OmbrelFSImpl::RunLocalLookup(StableId parent, const std::string& name,
                                  LocalLookupCallback callback) {
  plenko::ds::PlenkoFSQuery query;
  query.set_parent_stable_id(parent);
  query.set_child_local_title(name);
  ombrel_->RunLocalFSQuery(query, [this, callback = std::move(callback)](
                                      Status status, const std::vector<Item>& items) {
    if (status != plenko::ds::SUCCESS) {
      callback(status, LocalLookupResult());
      return;
    }
    SoftAssert(items.size() == 1, "items.size() == 1");
    // An answer without the item has nothing to enter; the name is then taken as absent rather
    // than read past the end of the answer.
    const Entry* entry = items.empty() ? nullptr : UpdateEntryCaches(OMBREL_FROM_HERE, items[0], false);
    if (!entry) {
      callback(plenko::ds::UNAVAILABLE_RESOURCE, LocalLookupResult());
      return;
    }
    callback(plenko::ds::SUCCESS, LocalLookupResult{entry->metadata.id, entry->stable_id});
  });
}

void OmbrelFSImpl::LookupAll(const ClientId& client, EntryId folder, DirEntriesCallback callback) {
  LookupAllWithItems(client, folder,
                     [callback = std::move(callback)](Status status, ItemDirEntries listing) {
                       std::vector<DirEntry> entries;
                       entries.reserve(listing.size());
                       for (auto& [entry, item] : listing) entries.push_back(std::move(entry));
                       callback(status, std::move(entries));
                     });
}

void OmbrelFSImpl::LookupAllWithItems(const ClientId& client, EntryId folder,
                                      ItemDirEntriesCallback callback) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (!ombrel_ || !metrics_recorder_) {
    callback(plenko::ds::TEMPORARILY_UNAVAILABLE, {});
    return;
  }
  if (change_replayer_ &&
      change_replayer_->MaybeLookupAll(client, folder, WrapItemDirEntryCallback(callback))) {
    return;
  }
  if (structured_logger_ && options_.feature_config().account().structured_log_level() > 3) {
    callback = LogListingAnswer(
        structured_logger_, NewOperationLog(StructuredLogEntry::OMBREL_FS_LOOKUP_ALL, client, folder),
        std::move(callback));
  }
  callback = [this, folder, callback = std::move(callback)](Status status, ItemDirEntries listing) {
    if (status == plenko::ds::SUCCESS) CompleteListing(folder, &listing);
    callback(status, std::move(listing));
  };
  if (trash_folder_ && trash_folder_->MaybeLookupAll(folder, WrapItemDirEntryCallback(callback))) {
    return;
  }
  if (virtual_folders_ && virtual_folders_->MaybeLookupAll(client, folder, callback)) return;
  ListCachedFolder(client, folder, std::move(callback));
}

void OmbrelFSImpl::ListCachedFolder(const ClientId& client, EntryId folder,
                                    ItemDirEntriesCallback callback) {
  const Entry* entry = GetCachedEntry(folder);
  if (!entry) {
    callback(plenko::ds::UNAVAILABLE_RESOURCE, {});
    return;
  }
  if (entry->metadata.type != kFolder) {
    callback(plenko::ds::FILE_IS_NOT_A_DIRECTORY, {});
    return;
  }
  if (!(entry->metadata.attr_mask & kAttrRead)) {
    callback(plenko::ds::PERMISSION_DENIED, {});
    return;
  }
  auto metric = LatencyMetric::Start(metrics_recorder_, LOOKUP_ALL_LATENCY);
  metrics_recorder_->OnLookUpOrLookUpAll(client);
  const bool in_my_plenko = IsInsideMyPlenko(folder);
  const StableId folder_id = entry->stable_id;
  auto list_store = [this, client, folder_id, in_my_plenko, metric,
                     callback = std::move(callback)](Status status) {
    if (status != plenko::ds::SUCCESS) {
      callback(status, {});
      return;
    }
    plenko::ds::PlenkoFSQuery query;
    query.set_parent_stable_id(folder_id);
    ombrel_->RunLocalFSQuery(query, [this, client, in_my_plenko, metric, callback](
                                        Status status, const std::vector<Item>& items) {
      if (status != plenko::ds::SUCCESS) {
        callback(status, {});
        return;
      }
      callback(plenko::ds::SUCCESS, ListLocalItems(client, in_my_plenko, items));
      metric->Finish();
    });
  };
  if (!query_manager_) {
    list_store(plenko::ds::SUCCESS);
    return;
  }
  query_manager_->MaybeQueryFolder(client, QueryManager::kUserPriority, folder_id,
                                   std::move(list_store));
}

ItemDirEntries OmbrelFSImpl::ListLocalItems(const ClientId& client, bool in_my_plenko,
                                            const std::vector<Item>& items) {
  const bool shortcuts_shown = options_.feature_config().account().shortcut_support();
  ItemDirEntries listing;
  listing.reserve(items.size());
  for (const Item& item : items) {
    SoftAssert(!item.trashed() && !item.is_tombstone(), "!item.trashed() && !item.is_tombstone()");
    const bool unsubscribed_in_my_plenko = in_my_plenko && !item.subscribed();
    if (unsubscribed_in_my_plenko && IsInSharedPlenkoButNotRoot(item)) continue;
    if (item.mime_type() == kShortcutMimeType && !shortcuts_shown) continue;
    const Entry* entry = UpdateEntryCaches(OMBREL_FROM_HERE, item, false);
    if (!entry) continue;
    if (entry->metadata.type == kFolder && query_manager_) {
      const auto priority =
          IsPinned(item) ? QueryManager::kPinnedPrefetchPriority : QueryManager::kPrefetchPriority;
      query_manager_->MaybeQueryFolderItem(client, priority, item, [](Status) {});
      if (unsubscribed_in_my_plenko) query_manager_->RefreshFolderItemSoon(client, item);
    }
    const int32_t kind = IsSharedFolder(item, options_.global_feature_config()) ? 2 : 1;
    listing.emplace_back(DirEntry(entry->metadata, GetLocalTitle(item), kind),
                         std::make_unique<Item>(item));
  }
  return listing;
}

void OmbrelFSImpl::CompleteListing(EntryId folder, ItemDirEntries* listing) {
  if (folder == entry_id::kFSRoot) {
    if (trash_folder_) trash_folder_->AddRootEntry(listing);
    if (virtual_folders_) virtual_folders_->AddLocalFolderMirrorEntries(listing);
  }
  if (folder_thumbnails_) folder_thumbnails_->MaybeAddSharedPlenkoIcon(folder, listing);
  if (virtual_folders_) virtual_folders_->AdjustListing(folder, listing);
}

bool OmbrelFSImpl::IsInsideMyPlenko(EntryId folder) const {
  return IsEntryDescendantOf(folder, entry_id::kMyPlenko, entry_cache_, 0);
}

const Entry* OmbrelFSImpl::GetCachedEntry(EntryId id) { return FindVisibleEntry(id); }

const Entry* OmbrelFSImpl::FindVisibleEntry(EntryId id) const {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  const Entry* entry = entry_cache_.FindByEntryId(id);
  if (!entry || !entry->hidden) return entry;
  // A hidden item stays reachable while it is open, or through the folders that reach items by id.
  if (open_entry_table_.HasOpenHandles(id) || options_.files_by_id_virtual_folder() ||
      (virtual_folders_ && virtual_folders_->IsShortcutTarget(entry->stable_id))) {
    return entry;
  }
  return nullptr;
}

std::string OmbrelFSImpl::GetTitleFromEntryCache(StableId id) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  const Entry* entry = entry_cache_.FindByStableId(id);
  return entry ? entry->name : std::string();
}

bool OmbrelFSImpl::IsItemDownloading(StableId id) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  return xattr_progress_ && xattr_progress_->IsItemDownloading(id);
}

}  // namespace ombrel::fs
