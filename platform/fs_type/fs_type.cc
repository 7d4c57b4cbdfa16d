#include "platform/fs_type/fs_type.h"

namespace ombrel::platform {
namespace {

struct FileSystemType {
  int64_t magic;
  const char* name;
};

// Magic numbers of <linux/magic.h> (and of drivers outside the kernel tree) for the file systems
// a desktop user's folders live on.
constexpr FileSystemType kTypes[] = {
    {0x482b, "hfs"},         // HFS+
    {0x4244, "hfs"},         // HFS
    {0xEF53, "ext4"},        // ext2, ext3 and ext4 share one magic number
    {0x9123683E, "btrfs"},
    {0x58465342, "xfs"},
    {0xF2F52010, "f2fs"},
    {0x2FC12FC1, "zfs"},
    {0x01021994, "tmpfs"},
    {0x794C7630, "overlay"},
    {0x65735546, "fuse"},
    {0x6969, "nfs"},
    {0xFF534D42, "cifs"},
    {0xFE534D42, "smbfs"},
    {0x4D44, "msdos"},
    {0x2011BAB0, "exfat"},
    {0x5346544E, "ntfs"},
    {0x9660, "cd9660"},
    {0x15013346, "udf"},
};

}  // namespace

std::string FileSystemTypeName(int64_t magic) {
  for (const FileSystemType& type : kTypes) {
    if (type.magic == magic) return type.name;
  }
  return "unknown";
}

}  // namespace ombrel::platform
