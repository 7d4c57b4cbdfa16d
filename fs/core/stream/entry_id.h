// Names of entries and items in a streamed volume. An EntryId is the inode number the kernel sees
// for an entry; a StableId is the sync library's local id of an item. The file system maps one to
// the other in its entry cache; keeping EntryId a type of its own stops the two from being mixed
// up at a call site.
//
// Entry ids are handed out by the file system's id counter, which starts at kFirstCountedId and
// never hands an id out twice. The ids below it are reserved for fixed entries: the volume root and
// the synthetic folders of the view layer.

#ifndef FS_CORE_STREAM_ENTRY_ID_H_
#define FS_CORE_STREAM_ENTRY_ID_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace ombrel {

// The sync library's local id of an item (`Item.stable_id`); ids above 0 name stored items.
using StableId = int64_t;

// "[StableId: value=<id>]", the form log lines print.
std::string FormatStableId(StableId id);

namespace fs {

class EntryId {
 public:
  static constexpr char kName[] = "EntryId";

  constexpr EntryId() = default;
  constexpr explicit EntryId(int64_t value) : value_(value) {}

  constexpr int64_t value() const { return value_; }

  friend constexpr bool operator==(EntryId a, EntryId b) { return a.value_ == b.value_; }
  friend constexpr auto operator<=>(EntryId a, EntryId b) { return a.value_ <=> b.value_; }

  template <typename H>
  friend H AbslHashValue(H state, EntryId id) {
    return H::combine(std::move(state), id.value_);
  }

  // "[EntryId: value=<id>]".
  std::string ToString() const;

 private:
  int64_t value_ = 0;
};

std::ostream& operator<<(std::ostream& out, EntryId id);

namespace entry_id {

// The root folder of the volume.
inline constexpr EntryId kFSRoot{1};
// The fixed folders of the view layer.
inline constexpr EntryId kSharedPlenkos{2};
inline constexpr EntryId kSharedWithMe{3};
inline constexpr EntryId kLumbra{4};
inline constexpr EntryId kRecent{5};
inline constexpr EntryId kStarred{6};
inline constexpr EntryId kComputers{7};
inline constexpr EntryId kFilesById{8};
inline constexpr EntryId kShortcutTargetsById{9};
inline constexpr EntryId kFileRevisionsById{10};
inline constexpr EntryId kFolderRevisionsById{11};
inline constexpr EntryId kMyPlenko{12};
// The volume's trash folder and the current user's folder inside it.
inline constexpr EntryId kTrashes{13};
inline constexpr EntryId kUserTrashes{14};
inline constexpr EntryId kSpotlightMirror{15};
inline constexpr EntryId kFseventsdMirror{16};
// The first id the file system's counter hands out; 2 to 16 belong to fixed synthetic entries.
inline constexpr int64_t kFirstCountedId = 17;

}  // namespace entry_id

}  // namespace fs
}  // namespace ombrel

template <>
struct std::hash<ombrel::fs::EntryId> {
  size_t operator()(ombrel::fs::EntryId id) const noexcept {
    return std::hash<int64_t>()(id.value());
  }
};

#endif  // FS_CORE_STREAM_ENTRY_ID_H_
