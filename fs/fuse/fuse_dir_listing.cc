// Building and packing directory listings.

#include "fs/fuse/fuse_dir_listing.h"

#include <sys/stat.h>

#include "client/base/logging.h"

namespace ombrel::fs {
bool IsListableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

OpenDirContext BuildDirListing(EntryId folder, EntryId parent,
                               const std::vector<DirEntry>& children) {
  OpenDirContext listing;
  listing.elements.push_back({".", static_cast<uint64_t>(folder.value()), S_IFDIR});
  listing.elements.push_back({"..", static_cast<uint64_t>(parent.value()), S_IFDIR});
  for (const DirEntry& child : children) {
    if (!IsListableName(child.name)) {
      OMBREL_LOG(ERROR) << "Skipping an entry whose name cannot be listed in " << folder << ": "
                        << child.metadata.id;
      continue;
    }
    listing.elements.push_back({child.name, static_cast<uint64_t>(child.metadata.id.value()),
                                FileTypeBits(child.metadata.type)});
  }
  return listing;
}

std::string PackDirEntries(const OpenDirContext& listing, uint64_t offset, size_t size) {
  std::string packed;
  for (uint64_t index = offset; index < listing.elements.size(); ++index) {
    const OpenDirContext::Element& element = listing.elements[index];
    const size_t needed = fuse_add_direntry(nullptr, nullptr, 0, element.name.c_str(), nullptr, 0);
    if (packed.size() + needed > size) break;
    struct stat attributes {};
    attributes.st_ino = element.inode;
    attributes.st_mode = element.type;
    const size_t start = packed.size();
    packed.resize(start + needed);
    fuse_add_direntry(nullptr, packed.data() + start, needed, element.name.c_str(), &attributes,
                      static_cast<off_t>(index + 1));
  }
  return packed;
}

}  // namespace ombrel::fs
