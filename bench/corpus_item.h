// The items the item-store benchmarks fill their databases with, and the check they make of every
// answer while they do.

#ifndef BENCH_CORPUS_ITEM_H_
#define BENCH_CORPUS_ITEM_H_

#include <cstdint>
#include <cstdlib>
#include <string>

#include "absl/strings/str_cat.h"
#include "client/common/item_util.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {

// Ends the run at once on a failure: figures taken after one would measure a broken store.
inline void CheckOk(plenko::ds::Status status) {
  if (status != plenko::ds::SUCCESS) std::abort();
}

// An item "file <stable_id>.txt" (also its local title) with cloud id "cloud<stable_id>", under
// `parent_stable_id`.
inline plenko::ds::Item MakeCorpusItem(int64_t stable_id, int64_t parent_stable_id,
                                       const std::string& mime_type) {
  plenko::ds::Item item;
  item.set_id(absl::StrCat("cloud", stable_id));
  item.set_stable_id(stable_id);
  item.set_title(absl::StrCat("file ", stable_id, ".txt"));
  item.set_mime_type(mime_type);
  item.add_parent(absl::StrCat("cloud", parent_stable_id));
  item.add_parent_stable_id(parent_stable_id);
  SetStringLocalOnlyProperty("local-title", item.title(), &item);
  return item;
}

}  // namespace ombrel

#endif  // BENCH_CORPUS_ITEM_H_
