// How items become entry metadata, the synthetic folders' metadata, hosted-document link files and
// the attribute properties.

#include "fs/core/stream/entry_metadata.h"

#include <optional>

#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel.h"
#include "client/common/url_util.h"
#include "json/json.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Item;

// A placeholder creation time that some producers store for "unknown": the modification time is a
// better guess.
constexpr absl::Time kPlaceholderCreationTime = absl::FromUnixSeconds(443779200);

// The local properties that override an item's own times and mask; the last one of a key wins.
struct LocalAttributes {
  std::optional<int64_t> modified_date;
  std::optional<int64_t> content_modified_date;
  std::optional<int64_t> atime;
  std::optional<int64_t> crtime;
  std::optional<int64_t> attr_mask;
};

LocalAttributes CollectLocalAttributes(const Item& item) {
  static const std::string kModifiedDate = GetLocalPropertyKeyName(LocalPropertyKey::MODIFIED_DATE);
  static const std::string kContentModifiedDate =
      GetLocalPropertyKeyName(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE);
  static const std::string kAtime = GetLocalPropertyKeyName(LocalPropertyKey::ATIME);
  static const std::string kCrtime = GetLocalPropertyKeyName(LocalPropertyKey::CRTIME);
  static const std::string kAttrMask = GetLocalPropertyKeyName(LocalPropertyKey::ATTR_MASK);
  LocalAttributes attributes;
  for (const plenko::ds::LocalOnlyProperty& property : item.property()) {
    const std::string& key = property.key();
    const int64_t value = property.int64_value();
    if (key == kModifiedDate) {
      attributes.modified_date = value;
    } else if (key == kContentModifiedDate) {
      attributes.content_modified_date = value;
    } else if (key == kAtime) {
      attributes.atime = value;
    } else if (key == kCrtime) {
      attributes.crtime = value;
    } else if (key == kAttrMask) {
      attributes.attr_mask = value;
    }
  }
  return attributes;
}

bool InSharedStore(const Item& item) { return item.has_team_plenko_id(); }

bool IsFolderWritable(const Item& item) {
  const plenko::ds::Capabilities& caps = item.capabilities();
  const bool can_remove =
      InSharedStore(item) ? caps.can_trash_children() : caps.can_remove_children();
  const bool writable = caps.can_rename() || caps.can_add_children() || can_remove;
  return InSharedStore(item) ? writable && caps.can_trash_children() : writable;
}

bool IsFileWritable(const Item& item) {
  const bool writable = CanModifyContent(item);
  return InSharedStore(item) ? writable && item.capabilities().can_trash() : writable;
}

EntryType FileEntryType(const std::string& mime_type) {
  if (mime_type.starts_with(kZDocMimeTypePrefix) && mime_type != kFolderMimeType &&
      mime_type != kShortcutMimeType) {
    return kHostedDocument;
  }
  if (mime_type == kShortcutMimeType) return kShortcut;
  if (mime_type == kSymlinkMimeType) return kSymlink;
  return kFile;
}

int64_t ComputedSize(const Item& item, EntryType type, Ombrel* ombrel) {
  switch (type) {
    case kFolder:
    case kShortcut:
      return 0;
    case kHostedDocument:
      return static_cast<int64_t>(MakeHostedDocumentLinkContent(item.id()).size());
    default:
      break;
  }
  const int64_t size = ombrel->GetContentSize(item);
  if (size >= 0) return size;
  OMBREL_LOG(ERROR) << "Could not determine content size for item " << item.id();
  return 0;
}

absl::Time CreationTime(const Item& item, const LocalAttributes& local) {
  if (local.crtime) return absl::FromUnixMillis(*local.crtime);
  const absl::Time created = absl::FromUnixMillis(item.create_date_millis());
  const absl::Time server_created = absl::FromUnixMillis(item.server_create_date_millis());
  if (created <= absl::UnixEpoch()) return server_created;
  if (server_created > absl::UnixEpoch()) return std::min(created, server_created);
  return created;
}

uint32_t AttrMask(const EntryMetadata& metadata, const LocalAttributes& local) {
  if (local.attr_mask) {
    const uint32_t mask = static_cast<uint32_t>(*local.attr_mask);
    return metadata.writable ? mask : mask & ~kAttrWrite;
  }
  uint32_t mask = kAttrRead;
  if (metadata.writable) mask |= kAttrWrite;
  if (metadata.type == kFolder) mask |= kAttrExecute;
  return mask;
}

// One time for every synthetic folder of the process, so their times never move while mounted.
absl::Time VirtualFolderTime() {
  static const absl::Time time = absl::Now();
  return time;
}

bool IsWritableVirtualFolder(EntryId id) {
  return id == entry_id::kFSRoot || id == entry_id::kSharedPlenkos || id == entry_id::kComputers ||
         id == entry_id::kMyPlenko;
}

void AppendInt64Property(LocalPropertyKey key, int64_t value,
                         plenko::ds::UpdateItemRequest* request) {
  plenko::ds::LocalOnlyProperty* property = request->add_property_to_set();
  property->set_key(GetLocalPropertyKeyName(key));
  property->set_int64_value(value);
}

int64_t RequestedMillis(absl::Time time) {
  return absl::ToUnixMillis(time == kRequestedNow ? absl::Now() : time);
}

}  // namespace

EntryMetadata MakeEntryMetadata(const Item& item, Ombrel* ombrel, int64_t size, absl::Time mtime) {
  EntryMetadata metadata;
  if (item.mime_type() == kFolderMimeType) {
    metadata.type = kFolder;
    metadata.writable = IsFolderWritable(item);
    metadata.link_count = static_cast<uint32_t>(item.parent_size()) + 1;
  } else {
    metadata.type = FileEntryType(item.mime_type());
    metadata.writable = IsFileWritable(item);
    // A file always has at least the link that names it, even while its parents are unknown:
    // tools treat a link count of 0 as a deleted file.
    metadata.link_count = std::max<uint32_t>(static_cast<uint32_t>(item.parent_size()), 1);
  }
  const LocalAttributes local = CollectLocalAttributes(item);
  metadata.size = size != kComputedSize ? size : ComputedSize(item, metadata.type, ombrel);

  metadata.atime = absl::FromUnixMillis(item.last_viewed_by_me_date_millis());
  if (local.atime) metadata.atime = std::max(metadata.atime, absl::FromUnixMillis(*local.atime));
  metadata.crtime = CreationTime(item, local);
  if (mtime != absl::InfinitePast()) {
    metadata.mtime = mtime;
  } else {
    metadata.mtime =
        absl::FromUnixMillis(local.content_modified_date.value_or(item.modified_date_millis()));
  }
  const absl::Time modified = absl::FromUnixMillis(local.modified_date.value_or(0));
  metadata.ctime =
      std::max({modified, absl::FromUnixMillis(item.modified_date_millis()), metadata.crtime});
  if (metadata.crtime == kPlaceholderCreationTime) metadata.crtime = metadata.mtime;
  metadata.attr_mask = AttrMask(metadata, local);
  return metadata;
}

std::string MakeHostedDocumentLinkContent(const std::string& item_id) {
  Json::Value link(Json::objectValue);
  link["doc_id"] = item_id;
  link["url"] = GetItemOpenUrl(item_id, /*editor=*/true, /*open_page=*/true);
  return Json::writeString(Json::StreamWriterBuilder(), link);
}

void SetAtimeProperty(absl::Time time, plenko::ds::UpdateItemRequest* request,
                      const GlobalFeatureConfig& global_features) {
  const int64_t millis = RequestedMillis(time);
  AppendInt64Property(LocalPropertyKey::ATIME, millis, request);
  if (global_features.use_mac_fileprovider()) request->set_last_viewed_by_me_date_millis(millis);
}

void SetCrtimeProperty(absl::Time time, plenko::ds::UpdateItemRequest* request) {
  AppendInt64Property(LocalPropertyKey::CRTIME, RequestedMillis(time), request);
}

void SetContentModifiedDateProperty(absl::Time time, plenko::ds::UpdateItemRequest* request) {
  AppendInt64Property(LocalPropertyKey::LOCAL_CONTENT_MODIFIED_DATE, RequestedMillis(time),
                      request);
}

void SetAttrMaskProperty(uint32_t mask, plenko::ds::UpdateItemRequest* request) {
  AppendInt64Property(LocalPropertyKey::ATTR_MASK, mask, request);
}

EntryMetadata MakeVirtualFolderEntryMetadata(EntryId id) {
  EntryMetadata metadata;
  metadata.id = id;
  metadata.type = kFolder;
  metadata.link_count = 2;
  metadata.attr_mask = kAttrRead | kAttrExecute;
  metadata.writable = false;
  metadata.atime = metadata.mtime = metadata.ctime = metadata.crtime = VirtualFolderTime();
  if (IsWritableVirtualFolder(id)) {
    metadata.writable = true;
    metadata.attr_mask |= kAttrWrite;
  }
  return metadata;
}

DirEntriesCallback WrapItemDirEntryCallback(ItemDirEntriesCallback callback) {
  return
      [callback = std::move(callback)](plenko::ds::Status status, std::vector<DirEntry> entries) {
        ItemDirEntries pairs;
        pairs.reserve(entries.size());
        for (DirEntry& entry : entries) pairs.emplace_back(std::move(entry), nullptr);
        callback(status, std::move(pairs));
      };
}

}  // namespace ombrel::fs
