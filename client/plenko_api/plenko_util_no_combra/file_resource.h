// A file or folder of the service (a File resource) read from JSON into a `plenko::ds::Item`, with
// every sub-object the item carries: parents, labels, people, image metadata, shortcut details
// (whose target is read as a file again), link-share metadata, content restrictions, export links,
// spaces, action items, publishing info, properties, approval metadata, capabilities and the
// permission summary.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_FILE_RESOURCE_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_FILE_RESOURCE_H_

#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {
namespace no_combra {

// Fills `item` in place from the File resource at the parser's current value. `primary_sync_parent`
// is first set empty (so every parsed item has it); fields the resource does not name keep their
// values. Afterwards `open_url` copies a present `alternate_link`, and
// `last_viewed_by_me_or_created_date_millis` the last-viewed time, or else the creation time.
// Returns false only when the parser holds no document (the text did not parse); a current value
// that is not an object is read as an empty resource. The cursor is left where it was.
bool ParseFile(json::Parser* parser, plenko::ds::Item* item);

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_FILE_RESOURCE_H_
