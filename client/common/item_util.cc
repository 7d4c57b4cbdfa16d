#include "client/common/item_util.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "client/base/errno_status.h"
#include "client/base/logging.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::LocalOnlyProperty;
using plenko::ds::Status;

// Indexed by key number. The strings are stored in databases; "folder_queried" and "offlineStatus"
// break the hyphenated pattern and must stay as they are.
constexpr std::string_view kLocalPropertyKeyNames[kLocalPropertyKeyCount] = {
    "local-content-size",
    "pinned",
    "upload-canceled",
    "modified-date",
    "local-content-modified-date",
    "do-not-upload",
    "local-title",
    "version-counter",
    "swap-stable-id",
    "stale-revision-id",
    "dirty-handle",
    "atime",
    "crtime",
    "attr-mask",
    "folder_queried",
    "tp-active",
    "tp-change-id",
    "tp-cache-type",
    "tp-last-used",
    "content-entry",
    "inactive-content-entries",
    "thumbnail-cache-id-list",
    "offlineStatus",
    "delete-item-on-startup",
    "unsubscribed-by-client",
    "last-resubscribe-time",
    "delay-upload",
};

constexpr std::string_view kGlobalPropertyKeyNames[kGlobalPropertyKeyCount] = {
    "account", "account_settings", "app_list", "cache_type", "largest_change_id", "root_id",
};

constexpr int kRecencyKeptSeconds = 15;

const std::string& KeyName(LocalPropertyKey key) {
  // One string per key, built once: the accessors below run on hot paths (every listed item).
  static const std::vector<std::string>* const names =
      new std::vector<std::string>(GetAllLocalPropertyKeyNames());
  return (*names)[static_cast<int>(key)];
}

const LocalOnlyProperty* Find(LocalPropertyKey key, const Item& item) {
  return FindLocalOnlyProperty(KeyName(key), item);
}

LocalOnlyProperty* FindMutable(const std::string& key, Item* item) {
  for (LocalOnlyProperty& property : *item->mutable_property()) {
    if (property.key() == key) return &property;
  }
  return nullptr;
}

LocalOnlyProperty* FindOrAdd(const std::string& key, Item* item) {
  LocalOnlyProperty* property = FindMutable(key, item);
  if (property == nullptr) property = item->add_property();
  property->set_key(key);
  return property;
}

// Exchanges one int64 property between two items, absence included.
void SwapInt64Property(LocalPropertyKey key, Item* a, Item* b) {
  const std::string& name = KeyName(key);
  const LocalOnlyProperty* on_a = FindLocalOnlyProperty(name, *a);
  const bool a_had = on_a != nullptr;
  const int64_t a_value = a_had ? on_a->int64_value() : -1;
  if (const LocalOnlyProperty* on_b = FindLocalOnlyProperty(name, *b)) {
    SetInt64LocalOnlyProperty(name, on_b->int64_value(), a);
  } else {
    ClearLocalOnlyProperty(name, a);
  }
  if (a_had) {
    SetInt64LocalOnlyProperty(name, a_value, b);
  } else {
    ClearLocalOnlyProperty(name, b);
  }
}

// Writes a serialized message as the binary value of `key`, creating or replacing the property.
void StoreBinaryProperty(LocalPropertyKey key, const google::protobuf::MessageLite& message,
                         Item* item) {
  LocalOnlyProperty* property = FindOrAdd(KeyName(key), item);
  message.SerializePartialToString(property->mutable_binary_value());
}

// Loads the content entry, lets `change` edit it and stores it again; the item is untouched when
// the load fails.
template <typename F>
Status EditContentEntry(Item* item, F change) {
  LocalContentEntry entry;
  const Status status = LoadContentEntry(*item, &entry);
  if (status != plenko::ds::SUCCESS) return status;
  change(&entry);
  StoreContentEntry(entry, item);
  return status;
}

LocalContentEntry LoadEntryOrDefault(const Item& item) {
  LocalContentEntry entry;
  if (LoadContentEntry(item, &entry) != plenko::ds::SUCCESS) entry.Clear();
  return entry;
}

Status LoadThumbnailList(const Item& item, ThumbnailCacheIdList* list) {
  return LoadContentEntry(item, KeyName(LocalPropertyKey::THUMBNAIL_CACHE_ID_LIST), list);
}

// The base change of an item: its stable id and the id that names it (`id`, normally its own).
std::unique_ptr<plenko::ds::ItemChange> MakeBaseItemChange(const Item& item,
                                                           const std::string& id) {
  auto change = std::make_unique<plenko::ds::ItemChange>();
  if (item.has_stable_id()) change->set_stable_id(item.stable_id());
  if (IsTeamPlenkoRoot(item)) {
    change->set_team_plenko_id(id);
  } else {
    change->set_item_id(id);
  }
  return change;
}

std::unique_ptr<plenko::ds::WorkspaceChange> MakeBaseWorkspaceChange(
    const plenko::ds::Workspace& workspace) {
  auto change = std::make_unique<plenko::ds::WorkspaceChange>();
  if (workspace.has_stable_id()) change->set_workspace_stable_id(workspace.stable_id());
  change->set_workspace_id(workspace.id());
  return change;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys.

std::string GetLocalPropertyKeyName(int key) {
  if (key < 0 || key >= kLocalPropertyKeyCount) return std::string();
  return std::string(kLocalPropertyKeyNames[key]);
}

std::string GetLocalPropertyKeyName(LocalPropertyKey key) {
  return GetLocalPropertyKeyName(static_cast<int>(key));
}

std::string GetGlobalPropertyKeyName(int key) {
  if (key < 0 || key >= kGlobalPropertyKeyCount) return std::string();
  return std::string(kGlobalPropertyKeyNames[key]);
}

std::string GetGlobalPropertyKeyName(GlobalPropertyKey key) {
  return GetGlobalPropertyKeyName(static_cast<int>(key));
}

bool IsGlobalPropertyKey(const std::string& key) {
  return std::find(std::begin(kGlobalPropertyKeyNames), std::end(kGlobalPropertyKeyNames), key) !=
         std::end(kGlobalPropertyKeyNames);
}

bool IsInternalLocalPropertyKey(const std::string& key) {
  const int delay_upload = static_cast<int>(LocalPropertyKey::DELAY_UPLOAD);
  for (int i = 0; i < kLocalPropertyKeyCount; ++i) {
    if (i != delay_upload && kLocalPropertyKeyNames[i] == key) return true;
  }
  return false;
}

std::vector<std::string> GetAllLocalPropertyKeyNames() {
  return std::vector<std::string>(std::begin(kLocalPropertyKeyNames),
                                  std::end(kLocalPropertyKeyNames));
}

// ---------------------------------------------------------------------------------------------
// Generic access.

const LocalOnlyProperty* FindLocalOnlyProperty(const std::string& key, const Item& item) {
  for (const LocalOnlyProperty& property : item.property()) {
    if (property.key() == key) return &property;
  }
  return nullptr;
}

bool HasLocalOnlyProperty(const std::string& key, const Item& item) {
  return FindLocalOnlyProperty(key, item) != nullptr;
}

void ClearLocalOnlyProperty(const std::string& key, Item* item) {
  auto* properties = item->mutable_property();
  for (int i = 0; i < properties->size(); ++i) {
    if (properties->Get(i).key() != key) continue;
    properties->SwapElements(i, properties->size() - 1);
    properties->RemoveLast();
    return;
  }
}

bool SetBoolLocalOnlyProperty(const std::string& key, bool value, Item* item) {
  LocalOnlyProperty* property = FindOrAdd(key, item);
  if (property->has_bool_value() && property->bool_value() == value) return false;
  property->set_bool_value(value);
  return true;
}

bool SetInt64LocalOnlyProperty(const std::string& key, int64_t value, Item* item) {
  LocalOnlyProperty* property = FindOrAdd(key, item);
  if (property->has_int64_value() && property->int64_value() == value) return false;
  property->set_int64_value(value);
  return true;
}

bool SetInt64LocalOnlyProperty(const std::string& key, int value, Item* item) {
  return SetInt64LocalOnlyProperty(key, static_cast<int64_t>(value), item);
}

bool SetStringLocalOnlyProperty(const std::string& key, std::string value, Item* item) {
  LocalOnlyProperty* property = FindOrAdd(key, item);
  if (property->has_string_value() && property->string_value() == value) return false;
  property->set_string_value(std::move(value));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Typed accessors.

namespace {

bool GetBool(LocalPropertyKey key, const Item& item) {
  const LocalOnlyProperty* property = Find(key, item);
  return property != nullptr && property->bool_value();
}

}  // namespace

bool IsPinned(const Item& item) { return GetBool(LocalPropertyKey::PINNED, item); }
bool IsUploadCanceled(const Item& item) { return GetBool(LocalPropertyKey::UPLOAD_CANCELED, item); }
bool IsDoNotUpload(const Item& item) { return GetBool(LocalPropertyKey::DO_NOT_UPLOAD, item); }
bool IsTeamPlenkoActive(const Item& item) { return GetBool(LocalPropertyKey::TP_ACTIVE, item); }

int64_t GetLocalContentSize(const Item& item) {
  const LocalOnlyProperty* property = Find(LocalPropertyKey::LOCAL_CONTENT_SIZE, item);
  return property == nullptr ? -1 : property->int64_value();
}

bool HasLocalContentSize(const Item& item) {
  return Find(LocalPropertyKey::LOCAL_CONTENT_SIZE, item) != nullptr;
}

void SetLocalContentSize(int64_t size, Item* item) {
  SetInt64LocalOnlyProperty(KeyName(LocalPropertyKey::LOCAL_CONTENT_SIZE), size, item);
}

void ClearLocalContentSize(Item* item) {
  ClearLocalOnlyProperty(KeyName(LocalPropertyKey::LOCAL_CONTENT_SIZE), item);
}

void SwapLocalContentSize(Item* a, Item* b) {
  SwapInt64Property(LocalPropertyKey::LOCAL_CONTENT_SIZE, a, b);
}

absl::Time GetLocalContentModifiedDate(const Item& item) {
  const LocalOnlyProperty* property = Find(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE, item);
  return property == nullptr ? absl::UnixEpoch() : absl::FromUnixMillis(property->int64_value());
}

bool HasLocalContentModifiedDate(const Item& item) {
  return Find(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE, item) != nullptr;
}

void SetLocalContentModifiedDate(absl::Time time, Item* item) {
  // ToUnixMillis rounds towards negative infinity, so a time just before the epoch gives -1.
  SetInt64LocalOnlyProperty(KeyName(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE),
                            absl::ToUnixMillis(time), item);
}

void ClearLocalContentModifiedDate(Item* item) {
  ClearLocalOnlyProperty(KeyName(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE), item);
}

void SwapLocalContentModifiedDate(Item* a, Item* b) {
  SwapInt64Property(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE, a, b);
}

std::string GetLocalTitle(const Item& item) {
  const LocalOnlyProperty* property = FindLocalTitleProperty(item);
  return property == nullptr ? std::string() : property->string_value();
}

const LocalOnlyProperty* FindLocalTitleProperty(const Item& item) {
  return Find(LocalPropertyKey::LOCAL_TITLE, item);
}

bool HasLocalTitle(const Item& item) { return FindLocalTitleProperty(item) != nullptr; }

int64_t GetVersionCounter(const Item& item) {
  const LocalOnlyProperty* property = Find(LocalPropertyKey::VERSION_COUNTER, item);
  return property == nullptr ? 0 : property->int64_value();
}

bool HasSwapStableId(const Item& item) {
  return Find(LocalPropertyKey::SWAP_STABLE_ID, item) != nullptr;
}

void SetSwapStableId(int64_t stable_id, Item* item) {
  SetInt64LocalOnlyProperty(KeyName(LocalPropertyKey::SWAP_STABLE_ID), stable_id, item);
}

void ClearSwapStableId(Item* item) {
  ClearLocalOnlyProperty(KeyName(LocalPropertyKey::SWAP_STABLE_ID), item);
}

bool HasDirtyHandle(const Item& item) {
  return Find(LocalPropertyKey::DIRTY_HANDLE, item) != nullptr;
}

bool HasInactiveContentEntries(const Item& item) {
  return Find(LocalPropertyKey::INACTIVE_CONTENT_ENTRIES, item) != nullptr;
}

void ClearInactiveContentEntries(Item* item) {
  ClearLocalOnlyProperty(KeyName(LocalPropertyKey::INACTIVE_CONTENT_ENTRIES), item);
}

// ---------------------------------------------------------------------------------------------
// Item kinds.

bool IsHostedDocument(const Item& item) {
  const std::string& mime_type = item.mime_type();
  return absl::StartsWith(mime_type, kZDocMimeTypePrefix) && mime_type != kFolderMimeType &&
         mime_type != kShortcutMimeType;
}

bool IsFolderOrShortcutToFolder(const Item& item) {
  if (item.mime_type() == kFolderMimeType) return true;
  return item.mime_type() == kShortcutMimeType &&
         item.shortcut_details().target_mime_type() == kFolderMimeType;
}

bool IsTeamPlenkoRoot(const Item& item) {
  if (item.has_stable_id() && item.has_team_plenko_stable_id()) {
    return item.stable_id() == item.team_plenko_stable_id();
  }
  return item.has_team_plenko_id() && item.id() == item.team_plenko_id();
}

const Item& GetShortcutTargetItem(const Item& item) {
  if (item.shortcut_details().target_lookup_status() != plenko::ds::ShortcutDetails::OK) {
    return item;
  }
  return item.shortcut_details().target_item();
}

bool CanModifyContent(const Item& item) {
  const plenko::ds::Capabilities& capabilities = item.capabilities();
  if (capabilities.has_can_modify_content()) return capabilities.can_modify_content();
  if (item.content_restrictions_size() > 0) {
    for (const plenko::ds::ContentRestriction& restriction : item.content_restrictions()) {
      if (restriction.read_only()) return false;
    }
  } else if (item.has_content_restriction() && item.content_restriction().read_only()) {
    return false;
  }
  return capabilities.can_edit();
}

// ---------------------------------------------------------------------------------------------
// Content entries.

Status LoadContentEntry(const Item& item, const std::string& key,
                        google::protobuf::MessageLite* message) {
  const LocalOnlyProperty* property = FindLocalOnlyProperty(key, item);
  if (property == nullptr) return plenko::ds::SUCCESS;
  if (!property->has_binary_value()) {
    OMBREL_LOG(ERROR) << "Unexpected serialized LocalContentProperty";
    return plenko::ds::LOAD_CONTENT_ENTRY_ERROR;
  }
  message->Clear();
  if (!message->ParsePartialFromString(property->binary_value())) {
    OMBREL_LOG(ERROR) << "Could not parse proto message: " << property->ShortDebugString();
    return plenko::ds::LOAD_CONTENT_ENTRY_ERROR;
  }
  return plenko::ds::SUCCESS;
}

Status LoadContentEntry(const Item& item, LocalContentEntry* entry) {
  return LoadContentEntry(item, KeyName(LocalPropertyKey::CONTENT_ENTRY), entry);
}

Status LoadContentEntry(const Item& item, LocalContentEntryList* list) {
  return LoadContentEntry(item, KeyName(LocalPropertyKey::INACTIVE_CONTENT_ENTRIES), list);
}

void StoreContentEntry(const LocalContentEntry& entry, Item* item) {
  StoreBinaryProperty(LocalPropertyKey::CONTENT_ENTRY, entry, item);
}

int64_t GetContentCacheId(const Item& item) {
  const LocalContentEntry entry = LoadEntryOrDefault(item);
  return entry.has_id() ? entry.id() : 0;
}

bool HasContentCacheId(const Item& item) { return LoadEntryOrDefault(item).has_id(); }

Status SetContentCacheId(int64_t id, Item* item) {
  return EditContentEntry(item, [id](LocalContentEntry* entry) { entry->set_id(id); });
}

bool GetContentRevisionId(const Item& item, std::string* out) {
  const LocalContentEntry entry = LoadEntryOrDefault(item);
  if (!entry.has_revision_id()) return false;
  *out = entry.revision_id();
  return true;
}

bool HasContentRevisionId(const Item& item) { return LoadEntryOrDefault(item).has_revision_id(); }

Status SetContentRevision(const std::string& item_id, const std::string& revision_id, Item* item) {
  return EditContentEntry(item, [&](LocalContentEntry* entry) {
    entry->set_item_id(item_id);
    entry->set_revision_id(revision_id);
  });
}

int64_t GetContentRevisionSize(const Item& item) {
  const LocalContentEntry entry = LoadEntryOrDefault(item);
  return entry.has_revision_size() ? entry.revision_size() : -1;
}

Status SetContentRevisionSize(int64_t size, Item* item) {
  return EditContentEntry(item,
                          [size](LocalContentEntry* entry) { entry->set_revision_size(size); });
}

std::vector<LocalContentEntry> LoadLocalContentEntryList(const Item& item) {
  LocalContentEntryList list;
  if (LoadContentEntry(item, &list) != plenko::ds::SUCCESS) return {};
  return std::vector<LocalContentEntry>(list.entries().begin(), list.entries().end());
}

void SetInactiveContentEntries(std::vector<LocalContentEntry>&& entries, Item* item) {
  LocalContentEntryList list;
  list.mutable_entries()->Reserve(static_cast<int>(entries.size()));
  for (LocalContentEntry& entry : entries) *list.add_entries() = std::move(entry);
  StoreInactiveContentEntryList(list, item);
}

void StoreInactiveContentEntryList(const LocalContentEntryList& list, Item* item) {
  StoreBinaryProperty(LocalPropertyKey::INACTIVE_CONTENT_ENTRIES, list, item);
}

void SwapContentEntries(Item* a, Item* b) {
  // An item without an entry gets an empty one first: the exchange then always moves both sides,
  // where exchanging with a missing property would lose one side's entry.
  for (Item* item : {a, b}) {
    if (!HasLocalOnlyProperty(KeyName(LocalPropertyKey::CONTENT_ENTRY), *item)) {
      StoreContentEntry(LocalContentEntry(), item);
    }
    if (!HasInactiveContentEntries(*item)) {
      StoreInactiveContentEntryList(LocalContentEntryList(), item);
    }
  }
  for (LocalPropertyKey key :
       {LocalPropertyKey::CONTENT_ENTRY, LocalPropertyKey::INACTIVE_CONTENT_ENTRIES}) {
    FindMutable(KeyName(key), a)
        ->mutable_binary_value()
        ->swap(*FindMutable(KeyName(key), b)->mutable_binary_value());
  }
}

Status ValidateContentEntries(const Item& item) {
  LocalContentEntry entry;
  const Status status = LoadContentEntry(item, &entry);
  if (status != plenko::ds::SUCCESS) return status;
  LocalContentEntryList list;
  return LoadContentEntry(item, &list);
}

// ---------------------------------------------------------------------------------------------
// Thumbnail cache ids.

void LoadThumbnailCacheIds(const Item& item, absl::flat_hash_set<int64_t>* ids) {
  ThumbnailCacheIdList list;
  const Status status = LoadThumbnailList(item, &list);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to get thumbnail cache id list: " << StatusString(status);
    return;
  }
  if (list.id_size() == 0) {
    ids->insert(item.stable_id());
    return;
  }
  ids->insert(list.id().begin(), list.id().end());
}

Status AddThumbnailCacheId(int64_t id, Item* item) {
  ThumbnailCacheIdList list;
  const Status status = LoadThumbnailList(*item, &list);
  if (status != plenko::ds::SUCCESS) return status;
  if (std::find(list.id().begin(), list.id().end(), id) != list.id().end()) {
    return plenko::ds::NO_OP;
  }
  list.add_id(id);
  StoreBinaryProperty(LocalPropertyKey::THUMBNAIL_CACHE_ID_LIST, list, item);
  return plenko::ds::SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Change records.

std::unique_ptr<plenko::ds::ItemChange> MakeItemChangeWithItem(Item* item) {
  return MakeItemChangeWithId(item, item->id());
}

std::unique_ptr<plenko::ds::ItemChange> MakeItemChangeMergingItem(const Item& item) {
  auto change = MakeBaseItemChange(item, item.id());
  *change->mutable_item() = item;
  return change;
}

std::unique_ptr<plenko::ds::ItemChange> MakeItemChangeWithId(Item* item, const std::string& id) {
  auto change = MakeBaseItemChange(*item, id);
  // Swap rather than move: the caller's item must be left empty, whatever the moved-from state of a
  // message would be.
  Item* target = change->mutable_item();
  target->Swap(item);
  item->Clear();
  return change;
}

std::unique_ptr<plenko::ds::WorkspaceChange> MakeWorkspaceChangeWithWorkspace(
    plenko::ds::Workspace* workspace) {
  auto change = MakeBaseWorkspaceChange(*workspace);
  change->mutable_workspace()->Swap(workspace);
  workspace->Clear();
  return change;
}

std::unique_ptr<plenko::ds::WorkspaceChange> MakeWorkspaceChangeMergingWorkspace(
    const plenko::ds::Workspace& workspace) {
  auto change = MakeBaseWorkspaceChange(workspace);
  *change->mutable_workspace() = workspace;
  return change;
}

// ---------------------------------------------------------------------------------------------
// Other item functions.

void UpdateViewedByMeDates(Item* item) { UpdateViewedByMeDates(absl::Now(), item); }

void UpdateViewedByMeDates(absl::Time now, Item* item) {
  const int64_t ms = absl::ToUnixMillis(now);
  item->set_last_viewed_by_me_date_millis(ms);
  item->set_last_viewed_by_me_or_created_date_millis(ms);
  if (item->has_recency_date_millis() && item->has_recency_date_reason() &&
      item->recency_date_reason() != plenko::ds::VIEWED_BY_ME) {
    const int64_t age_seconds =
        absl::ToInt64Seconds(now - absl::FromUnixMillis(item->recency_date_millis()));
    if (age_seconds < kRecencyKeptSeconds) return;
  }
  item->set_recency_date_millis(ms);
  item->set_recency_date_reason(plenko::ds::VIEWED_BY_ME);
}

int64_t GetStableIdFromLocalId(const std::string& local_id) {
  const size_t prefix_length = std::string_view(kLocalIdPrefix).size();
  // A shorter id would make the text after the prefix undefined; it names no stable id.
  if (local_id.size() < prefix_length) return 0;
  int64_t stable_id = 0;
  if (!absl::SimpleAtoi(absl::string_view(local_id).substr(prefix_length), &stable_id)) return 0;
  return stable_id;
}

size_t CountLeadingFolders(const std::vector<std::unique_ptr<Item>>& items) {
  // Counted in a straight pass rather than by binary search: the list is ordered by the store's
  // folders-first rule (shortcuts to folders count as folders), and when a property sort comes
  // first the folders do not form one block, so the list is not partitioned on MIME type.
  size_t count = 0;
  while (count < items.size() && IsFolderOrShortcutToFolder(*items[count])) ++count;
  return count;
}

}  // namespace ombrel
