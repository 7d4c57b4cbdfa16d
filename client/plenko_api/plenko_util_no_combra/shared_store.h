// A shared store (a store that belongs to a team) read from its JSON resource into its root item:
// a folder whose `team_plenko_id` is its own id and whose `team_plenko_root_data` carries the
// store's theme and flags. Also the reader of the service's colour strings, which files use too.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_SHARED_STORE_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_SHARED_STORE_H_

#include <cstdint>

#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace no_combra {

// Fills `item` from the shared-store resource at the parser's current value. Folder defaults come
// first (not editable, trusted, not hidden, the folder MIME type); then the members are read; then
// `team_plenko_id` takes the id, `modified_date_millis` the creation time (0 when there was none),
// `capabilities` is made present, and, when the capabilities carry no `can_share_outside_domain`,
// it is set to false if the restriction override says "overriddenToTrue" or the restrictions hold
// any `domain_users_only` value. Returns false only when the parser holds no document; the
// defaults and derived fields are applied then too. The cursor is left where it was.
bool ParseSharedStore(json::Parser* parser, plenko::ds::Item* item);

// A colour string ("#4986e7", "4986e7", "0x4986e7", an optional sign, surrounding blanks) as a
// signed 64-bit number. On failure logs at ERROR "Bad folder error [<text>]" (the text empty when
// the value is not a string) and returns false without writing.
bool ParseColorRGB(json::Parser* parser, int64_t* color);

// The shared-store row "colorRgb": a colour that parses goes into `theme_color` of
// `team_plenko_root_data` (made present then); otherwise nothing changes.
void ThemeColorSetter(json::Parser* parser, plenko::ds::Item* item);

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_SHARED_STORE_H_
