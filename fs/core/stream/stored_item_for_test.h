// Items as the local store answers them, for the file system's operation tests.
#ifndef FS_CORE_STREAM_STORED_ITEM_FOR_TEST_H_
#define FS_CORE_STREAM_STORED_ITEM_FOR_TEST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "dataservice/proto/item.pb.h"
#include "fs/core/stream/entry_id.h"

namespace ombrel::fs {

// An item owned by the user with its local title and version counter set.
inline plenko::ds::Item MakeStoredItem(StableId id, const std::string& title,
                                       std::vector<StableId> parents, int64_t version,
                                       const char* mime_type = kFolderMimeType) {
  plenko::ds::Item item;
  item.set_stable_id(id);
  item.set_id("id-" + std::to_string(id));
  item.set_title(title);
  item.set_mime_type(mime_type);
  item.set_owned_by_me(true);
  for (StableId parent : parents) item.add_parent_stable_id(parent);
  SetStringLocalOnlyProperty("local-title", title, &item);
  SetInt64LocalOnlyProperty("version-counter", version, &item);
  return item;
}

}  // namespace ombrel::fs

#endif  // FS_CORE_STREAM_STORED_ITEM_FOR_TEST_H_
