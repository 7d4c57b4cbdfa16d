// Fields of an item that the library derives itself rather than storing: the URLs through which a
// user opens, previews, downloads and exports the item, and whether its content may be downloaded.
// Replies that hand an item back to a caller fill them, each only where the item has none yet; a
// query fills those its requested field list names (all of them when it names none).
//
// Threading: pure functions of their arguments; any thread.

#ifndef CLIENT_COMMON_ITEM_DERIVED_FIELDS_H_
#define CLIENT_COMMON_ITEM_DERIVED_FIELDS_H_

#include <vector>

#include "client/proto/plenko_api_options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

// The URL fields (OPEN_URL, THUMBNAIL_URL, DOWNLOAD_URL, EXPORT_LINKS) among the request's
// fields, in request order; all four when the request lists none.
std::vector<plenko::ds::Field> UrlFieldsToFill(const plenko::ds::ItemQueryRequest& request);

// Fills each listed URL field that is empty: the open URL (the item's file-view page, or the
// editor's page for a hosted document), the thumbnail URL (only when the item has a thumbnail),
// the download URL (never for hosted documents) and the export links (hosted documents only). An
// item whose id is still a local id gets no URL.
void FillUrls(const PlenkoApiOptions& options, const std::vector<plenko::ds::Field>& fields,
              plenko::ds::Item* item);

// FillUrls with all four URL fields.
void FillItemUrlFields(const PlenkoApiOptions& options, plenko::ds::Item* item);

// Appends the export links of a hosted document, one per export format of its type; other items
// get none.
void FillExportLinks(plenko::ds::Item* item);

// DOWNLOADABLE when the request lists it or lists no fields; otherwise nothing.
std::vector<plenko::ds::Field> DerivedFieldsToFill(const plenko::ds::ItemQueryRequest& request);

// Sets `downloadable` from the content-download rule (IsContentDownloadable) when it is not set.
void FillItemDownloadable(plenko::ds::Item* item);

// FillItemDownloadable when DOWNLOADABLE is listed.
void FillDerivedFields(const std::vector<plenko::ds::Field>& fields, plenko::ds::Item* item);

}  // namespace ombrel

#endif  // CLIENT_COMMON_ITEM_DERIVED_FIELDS_H_
