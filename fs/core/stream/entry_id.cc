// Printed forms of entry and item ids.

#include "fs/core/stream/entry_id.h"

#include "absl/strings/str_cat.h"

namespace ombrel {

std::string FormatStableId(StableId id) { return absl::StrCat("[StableId: value=", id, "]"); }

namespace fs {

std::string EntryId::ToString() const { return absl::StrCat("[", kName, ": value=", value_, "]"); }

std::ostream& operator<<(std::ostream& out, EntryId id) { return out << id.ToString(); }

}  // namespace fs
}  // namespace ombrel
