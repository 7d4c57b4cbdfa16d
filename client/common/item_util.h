// Free functions over item records in memory, shared by every layer of the sync library: the
// local-only property keys and their accessors, item comparison and validation, content entries and
// thumbnail cache ids kept in local-only properties, change records, and default capabilities with
// their propagation from parent to child.
//
// Nothing here touches a database. All functions are pure apart from logging and the metrics
// delegate that ValidateItem reports to, and may be called from any thread on items that the caller
// does not share.

#ifndef CLIENT_COMMON_ITEM_UTIL_H_
#define CLIENT_COMMON_ITEM_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/common/metrics_delegate.h"
#include "client/proto/content.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

inline constexpr const char* kFolderMimeType = "application/vnd.zarnok-apps.folder";
inline constexpr const char* kShortcutMimeType = "application/vnd.zarnok-apps.shortcut";
// Items of this type are shown as symbolic links.
inline constexpr const char* kSymlinkMimeType = "inode/symlink";
// Every hosted-document type begins with this; the folder and shortcut types share the prefix.
inline constexpr const char* kZDocMimeTypePrefix = "application/vnd.zarnok-apps.";
// An item created on this client is named by this prefix and its stable id until the service's id
// replaces it.
inline constexpr const char* kLocalIdPrefix = "local-";
// True for an id made up by the client (it begins with kLocalIdPrefix): the service does not know
// it, so it is never sent there.
inline bool IsLocalId(std::string_view id) { return id.starts_with(kLocalIdPrefix); }
inline constexpr const char* kMachineRoot = "machineRoot";
inline constexpr const char* kArbitrarySync = "arbitrarySyncFolder";
inline constexpr const char* kExternalMedia = "externalMedia";
inline constexpr const char* kPhotosAndVideosOnly = "photosAndVideosOnly";

// ---------------------------------------------------------------------------------------------
// Local-only property keys.

// The keys of the client-side state kept in an item's `property` list. The numbers are used by
// stored data and by code elsewhere that names a key by number; the strings are stored in every
// database. Neither may ever change.
enum class LocalPropertyKey : int {
  LOCAL_CONTENT_SIZE = 0,           // int64: size of the local content
  PINNED = 1,                       // bool: kept available offline
  UPLOAD_CANCELED = 2,              // bool
  MODIFIED_DATE = 3,                // int64
  LOCAL_CONTENT_MODIFIED_DATE = 4,  // int64: milliseconds since the Unix epoch
  DO_NOT_UPLOAD = 5,                // bool
  LOCAL_TITLE = 6,                  // string: the name in the local file system
  VERSION_COUNTER = 7,              // int64
  SWAP_STABLE_ID = 8,               // int64
  STALE_REVISION_ID = 9,            // string
  DIRTY_HANDLE = 10,                // bool
  ATIME = 11,                       // int64
  CRTIME = 12,                      // int64
  ATTR_MASK = 13,                   // int64
  FOLDER_QUERIED = 14,              // bool
  TP_ACTIVE = 15,                   // bool, on a team-plenko root
  TP_CHANGE_ID = 16,                // int64, on a team-plenko root
  TP_CACHE_TYPE = 17,               // int64, on a team-plenko root
  TP_LAST_USED = 18,                // int64, on a team-plenko root
  CONTENT_ENTRY = 19,               // bytes: serialized LocalContentEntry
  INACTIVE_CONTENT_ENTRIES = 20,    // bytes: serialized LocalContentEntryList
  THUMBNAIL_CACHE_ID_LIST = 21,     // bytes: serialized ThumbnailCacheIdList
  OFFLINE_STATUS = 22,              // int64
  DELETE_ITEM_ON_STARTUP = 23,      // bool
  UNSUBSCRIBED_BY_CLIENT = 24,      // bool
  LAST_RESUBSCRIBE_TIME = 25,       // int64
  DELAY_UPLOAD = 26,                // the one key that clients may set themselves
};
inline constexpr int kLocalPropertyKeyCount = 27;

// The rows of the store's global `properties` table.
enum class GlobalPropertyKey : int {
  ACCOUNT = 0,
  ACCOUNT_SETTINGS = 1,
  APP_LIST = 2,
  CACHE_TYPE = 3,
  LARGEST_CHANGE_ID = 4,
  ROOT_ID = 5,
};
inline constexpr int kGlobalPropertyKeyCount = 6;

// The key string of local key number `key` (0 to 26); empty for any other number.
std::string GetLocalPropertyKeyName(int key);
std::string GetLocalPropertyKeyName(LocalPropertyKey key);
// The key string of global key number `key` (0 to 5); empty for any other number.
std::string GetGlobalPropertyKeyName(int key);
std::string GetGlobalPropertyKeyName(GlobalPropertyKey key);
// Exactly (byte for byte) one of the six global keys.
bool IsGlobalPropertyKey(const std::string& key);
// Exactly one of the local keys that only the library itself may set: every key but "delay-upload".
bool IsInternalLocalPropertyKey(const std::string& key);
// All 27 local key strings in number order.
std::vector<std::string> GetAllLocalPropertyKeyNames();

// ---------------------------------------------------------------------------------------------
// Generic access to local-only properties. A key is meant to occur once per item; lookups use the
// first property with the key and setters replace the first one or append.

// The first property of `item` with `key`, or null. The pointer lives as long as the item's list is
// not changed.
const plenko::ds::LocalOnlyProperty* FindLocalOnlyProperty(const std::string& key,
                                                           const plenko::ds::Item& item);
bool HasLocalOnlyProperty(const std::string& key, const plenko::ds::Item& item);
// Removes the first property with `key` by moving the last property into its place, so the order of
// the others changes. Nothing happens when the key is absent.
void ClearLocalOnlyProperty(const std::string& key, plenko::ds::Item* item);

// Each setter sets the value field of its type on the first property with `key` (appending one when
// there is none) and returns whether the item changed: false when that field already held an equal
// value. The property's other value fields are left as they are.
bool SetBoolLocalOnlyProperty(const std::string& key, bool value, plenko::ds::Item* item);
bool SetInt64LocalOnlyProperty(const std::string& key, int64_t value, plenko::ds::Item* item);
bool SetInt64LocalOnlyProperty(const std::string& key, int value, plenko::ds::Item* item);
bool SetStringLocalOnlyProperty(const std::string& key, std::string value, plenko::ds::Item* item);

// Typed accessors. A getter reads the value field of the found property without testing its
// presence: a property that carries the key but not the value gives the field's default, not the
// result for a missing key.
bool IsPinned(const plenko::ds::Item& item);
bool IsUploadCanceled(const plenko::ds::Item& item);
bool IsDoNotUpload(const plenko::ds::Item& item);
bool IsTeamPlenkoActive(const plenko::ds::Item& item);

// -1 when absent.
int64_t GetLocalContentSize(const plenko::ds::Item& item);
bool HasLocalContentSize(const plenko::ds::Item& item);
void SetLocalContentSize(int64_t size, plenko::ds::Item* item);
void ClearLocalContentSize(plenko::ds::Item* item);
// Afterwards each item carries what the other carried before, absence included.
void SwapLocalContentSize(plenko::ds::Item* a, plenko::ds::Item* b);

// Millisecond precision; the Unix epoch when absent.
absl::Time GetLocalContentModifiedDate(const plenko::ds::Item& item);
bool HasLocalContentModifiedDate(const plenko::ds::Item& item);
// Stores whole milliseconds since the epoch, rounded down (towards the past).
void SetLocalContentModifiedDate(absl::Time time, plenko::ds::Item* item);
void ClearLocalContentModifiedDate(plenko::ds::Item* item);
void SwapLocalContentModifiedDate(plenko::ds::Item* a, plenko::ds::Item* b);

// Empty when absent.
std::string GetLocalTitle(const plenko::ds::Item& item);
const plenko::ds::LocalOnlyProperty* FindLocalTitleProperty(const plenko::ds::Item& item);
bool HasLocalTitle(const plenko::ds::Item& item);

// 0 when absent.
int64_t GetVersionCounter(const plenko::ds::Item& item);

bool HasSwapStableId(const plenko::ds::Item& item);
void SetSwapStableId(int64_t stable_id, plenko::ds::Item* item);
void ClearSwapStableId(plenko::ds::Item* item);

// Presence only; the value is not read.
bool HasDirtyHandle(const plenko::ds::Item& item);

bool HasInactiveContentEntries(const plenko::ds::Item& item);
void ClearInactiveContentEntries(plenko::ds::Item* item);

// ---------------------------------------------------------------------------------------------
// Item kinds.

// The MIME type begins with kZDocMimeTypePrefix and is neither the folder nor the shortcut type.
bool IsHostedDocument(const plenko::ds::Item& item);
// Folder, or shortcut whose target is a folder (exact MIME type comparisons).
bool IsFolderOrShortcutToFolder(const plenko::ds::Item& item);
// A team-plenko root: when the item has both `stable_id` and `team_plenko_stable_id`, exactly when
// they are equal; otherwise exactly when it has `team_plenko_id` and its `id` equals it.
bool IsTeamPlenkoRoot(const plenko::ds::Item& item);

// What a user action on `item` acts on: for a shortcut whose lookup status is OK its target item
// (an empty item when the target was not filled in), for anything else the item itself. The
// reference lives as long as `item`.
const plenko::ds::Item& GetShortcutTargetItem(const plenko::ds::Item& item);

// Whether the item's content may be written: `can_modify_content` decides when present; otherwise a
// read-only content restriction forbids it (the repeated list when it has entries, else the single
// `content_restriction`); otherwise `can_edit` decides, an absent flag counting as false.
bool CanModifyContent(const plenko::ds::Item& item);

// ---------------------------------------------------------------------------------------------
// Comparison and validation.

// Whether two items agree in every field the service owns. Local-only properties, capabilities and
// a few other client-side or volatile fields are left out. Presence is not compared: an absent
// field equals one holding the default (except the encryption's decryption metadata, which is equal
// only when absent on both or present on both with equal fields).
bool ItemsEqual(const plenko::ds::Item& a, const plenko::ds::Item& b);

// Whether `item` carries the property `wanted.key()` with the value `wanted` carries (string, else
// bool, else int64, with that field present on the item's property too); a `wanted` without a value
// matches any property with the key. Binary values are never compared.
bool LocalPropertyMatches(const plenko::ds::LocalOnlyProperty& wanted,
                          const plenko::ds::Item& item);

// Checks the invariants an item must satisfy before it is handed on: an id, a title, a valid
// content cache id when it has local content, and for an item known to the service (it has an etag)
// a MIME type and, for plain files, a size. A broken invariant is logged, reported to `metrics` as
// a failed check (which ends the process when the delegate asks for it) and gives false. `metrics`
// may be null; the check is then only logged.
bool ValidateItem(const plenko::ds::Item& item, MetricsDelegate* metrics);

// Whether the item's content may be downloaded: not when `can_download` is present and false, not
// for hosted documents, folders and shortcuts; a restricted item only when it is editable.
bool IsContentDownloadable(const plenko::ds::Item& item);

// ---------------------------------------------------------------------------------------------
// Content entries and thumbnail cache ids, serialized into local-only properties.

// Loads the message stored in the binary value of local property `key` into `message`. An absent
// property is SUCCESS with `message` untouched; a property without a binary value, or one that does
// not parse, is LOAD_CONTENT_ENTRY_ERROR (logged).
plenko::ds::Status LoadContentEntry(const plenko::ds::Item& item, const std::string& key,
                                    google::protobuf::MessageLite* message);
// The item's current content entry ("content-entry").
plenko::ds::Status LoadContentEntry(const plenko::ds::Item& item, LocalContentEntry* entry);
// The item's inactive content entries ("inactive-content-entries").
plenko::ds::Status LoadContentEntry(const plenko::ds::Item& item, LocalContentEntryList* list);

// Writes `entry` as the item's content entry, creating or replacing the property.
void StoreContentEntry(const LocalContentEntry& entry, plenko::ds::Item* item);

// Field accessors of the content entry. Getters hide a failed load behind their result for an
// absent field; setters return the load status and change the item only on SUCCESS.
int64_t GetContentCacheId(const plenko::ds::Item& item);  // 0 when absent
bool HasContentCacheId(const plenko::ds::Item& item);
plenko::ds::Status SetContentCacheId(int64_t id, plenko::ds::Item* item);
// True and `*out` set when the entry has a revision id; `*out` is untouched otherwise.
bool GetContentRevisionId(const plenko::ds::Item& item, std::string* out);
bool HasContentRevisionId(const plenko::ds::Item& item);
plenko::ds::Status SetContentRevision(const std::string& item_id, const std::string& revision_id,
                                      plenko::ds::Item* item);
int64_t GetContentRevisionSize(const plenko::ds::Item& item);  // -1 when absent
plenko::ds::Status SetContentRevisionSize(int64_t size, plenko::ds::Item* item);

// Copies of the inactive entries; empty when absent or unreadable.
std::vector<LocalContentEntry> LoadLocalContentEntryList(const plenko::ds::Item& item);
void SetInactiveContentEntries(std::vector<LocalContentEntry>&& entries, plenko::ds::Item* item);
void StoreInactiveContentEntryList(const LocalContentEntryList& list, plenko::ds::Item* item);
// Exchanges the content entries and the inactive entry lists of two items. An item without a
// content entry or an inactive list is given an empty one first, so the exchange is always whole.
void SwapContentEntries(plenko::ds::Item* a, plenko::ds::Item* b);
// The first failure of loading the content entry and then the inactive list, else SUCCESS.
plenko::ds::Status ValidateContentEntries(const plenko::ds::Item& item);

// Adds the item's thumbnail cache ids to `ids`: the stored list, or, when the item has none (or an
// empty one), its stable id. A list that cannot be loaded is logged and adds nothing.
void LoadThumbnailCacheIds(const plenko::ds::Item& item, absl::flat_hash_set<int64_t>* ids);
// Appends `id` to the item's thumbnail list: NO_OP when the list already holds it, the load status
// when the list cannot be loaded, else SUCCESS.
plenko::ds::Status AddThumbnailCacheId(int64_t id, plenko::ds::Item* item);

// ---------------------------------------------------------------------------------------------
// Change records. The base change of an item carries its stable id (when present) and either its
// `team_plenko_id` (a team-plenko root) or its `item_id`; nothing else is set.

// The base change, with the item's contents moved into it: `*item` is left empty.
std::unique_ptr<plenko::ds::ItemChange> MakeItemChangeWithItem(plenko::ds::Item* item);
// The base change, with a copy of the item.
std::unique_ptr<plenko::ds::ItemChange> MakeItemChangeMergingItem(const plenko::ds::Item& item);
// As MakeItemChangeWithItem, with `id` in place of the item's own id in the change's id field.
std::unique_ptr<plenko::ds::ItemChange> MakeItemChangeWithId(plenko::ds::Item* item,
                                                             const std::string& id);
// The base workspace change (its id and stable id), then the workspace moved or copied into it.
std::unique_ptr<plenko::ds::WorkspaceChange> MakeWorkspaceChangeWithWorkspace(
    plenko::ds::Workspace* workspace);
std::unique_ptr<plenko::ds::WorkspaceChange> MakeWorkspaceChangeMergingWorkspace(
    const plenko::ds::Workspace& workspace);

// ---------------------------------------------------------------------------------------------
// Other item functions.

// Stamps the item as viewed by the user now. A recency of another reason younger than 15 seconds (a
// freshly created or modified item) is kept; otherwise the recency becomes VIEWED_BY_ME now.
void UpdateViewedByMeDates(plenko::ds::Item* item);
// The same at the given time, for callers that already hold the time.
void UpdateViewedByMeDates(absl::Time now, plenko::ds::Item* item);

// The stable id inside a local id (kLocalIdPrefix followed by decimal digits); 0 when the text
// after the prefix is not a decimal int64 or the id is shorter than the prefix. The prefix itself
// is not tested.
int64_t GetStableIdFromLocalId(const std::string& local_id);

// For a list ordered folders first, the number of leading folders. A folder here is what the
// store's folders-first ordering counts as one (IsFolderOrShortcutToFolder); the count stops at the
// first item that is not one.
size_t CountLeadingFolders(const std::vector<std::unique_ptr<plenko::ds::Item>>& items);

// ---------------------------------------------------------------------------------------------
// Default capabilities and capability propagation.

// The capabilities of an item created on this client before the service has seen it.
void SetDefaultCapabilities(plenko::ds::Item* item);
// Marks `restrictions` present; a team-plenko root gets its four flags false.
void SetDefaultRestrictions(plenko::ds::Item* item);
// Marks `restrictions_override` present; a team-plenko root gets "notOverridden".
void SetDefaultRestrictionsOverride(plenko::ds::Item* item);
// Derives a new child's capabilities from its parent's (fields present in the parent only).
void InheritParentCapabilities(const plenko::ds::Item& parent, plenko::ds::Item* child);
// The propagated capabilities whose truth values differ (absent reads false), set to their values
// in `new_caps`.
plenko::ds::Capabilities DiffPropagatedCapabilities(const plenko::ds::Capabilities& old_caps,
                                                    const plenko::ds::Capabilities& new_caps);
// Applies a difference made by DiffPropagatedCapabilities to an item below the changed root.
void ApplyCapabilityChanges(const plenko::ds::Capabilities& changes, plenko::ds::Item* child);
// Equal truth values (absent reads false) in every capability that propagation cares about.
bool CapabilitiesEqualForPropagation(const plenko::ds::Capabilities& a,
                                     const plenko::ds::Capabilities& b);
bool RestrictionsEqual(const plenko::ds::Restrictions& a, const plenko::ds::Restrictions& b);
bool RestrictionsOverrideEqual(const plenko::ds::RestrictionsOverride& a,
                               const plenko::ds::RestrictionsOverride& b);

}  // namespace ombrel

#endif  // CLIENT_COMMON_ITEM_UTIL_H_
