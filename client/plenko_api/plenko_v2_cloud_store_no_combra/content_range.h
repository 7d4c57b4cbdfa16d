// Reads where a ranged answer's bytes start. A 206 answer says it in its Content-Range header; the
// header's name may come in any case, and a value that cannot be read must not be taken for
// offset 0, or the bytes would be written to the wrong place of the file and reported as success.
//
// Stateless; any thread.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CONTENT_RANGE_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CONTENT_RANGE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"

namespace ombrel::no_combra {

// The byte range of a Content-Range value "bytes <first>-<last>/<total or *>" (blanks allowed
// before "bytes" and around the numbers' separators are not): first <= last, and last < total when
// the total is given. nullopt for anything else, numbers beyond int64_t included.
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;  // -1: "*", unknown
};
std::optional<ContentRange> ParseContentRange(absl::string_view value);

// The Content-Range value among `headers`, whatever the case of its name; nullopt when absent.
std::optional<std::string> FindContentRangeHeader(
    const absl::flat_hash_map<std::string, std::string>& headers);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_CONTENT_RANGE_H_
