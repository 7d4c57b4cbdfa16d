// Fields of an item that the library derives itself rather than storing: the URLs through which a
// user opens, previews and downloads the item, and whether its content may be downloaded. Replies
// that hand an item back to a caller fill them, each only where the item has none yet.
//
// Threading: pure functions of their arguments; any thread.

#ifndef CLIENT_COMMON_ITEM_DERIVED_FIELDS_H_
#define CLIENT_COMMON_ITEM_DERIVED_FIELDS_H_

#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/item.pb.h"

namespace ombrel {

// Fills, where empty: the open URL (the item's file-view page, or the editor's page for a hosted
// document), the thumbnail URL (only when the item has a thumbnail) and the download URL (never
// for hosted documents). An item whose id is still a local id gets none of them. Export links are
// the item-query layer's: they are left as they are.
void FillItemUrlFields(const PlenkoApiOptions& options, plenko::ds::Item* item);

// Sets `downloadable` from the content-download rule (IsContentDownloadable) when it is not set.
void FillItemDownloadable(plenko::ds::Item* item);

}  // namespace ombrel

#endif  // CLIENT_COMMON_ITEM_DERIVED_FIELDS_H_
