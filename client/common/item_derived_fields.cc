#include "client/common/item_derived_fields.h"

#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "client/common/item_util.h"
#include "client/common/url_util.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

namespace {

// Hosted documents are opened in the editor and exported, never downloaded as they are.
constexpr const char* kHostedDocumentMimePrefix = "application/vnd.zarnok-apps";

std::string ThumbnailUrl(const plenko::ds::Item& item) {
  plenko::ds::ThumbnailRequest request;
  request.set_item_id(item.id());
  return MakeThumbnailUrl(request);
}

}  // namespace

void FillItemUrlFields(const PlenkoApiOptions& options, plenko::ds::Item* item) {
  // An empty URL (a local id has none) leaves the field absent.
  if (item->open_url().empty()) {
    std::string url = GetItemOpenUrl(*item, /*open_page=*/false);
    if (!url.empty()) item->set_open_url(std::move(url));
  }
  if (item->has_thumbnail() && item->thumbnail_url().empty()) {
    std::string url = ThumbnailUrl(*item);
    if (!url.empty()) item->set_thumbnail_url(std::move(url));
  }
  if (!absl::StartsWith(item->mime_type(), kHostedDocumentMimePrefix) &&
      item->download_url().empty()) {
    std::string url = GetItemDownloadUrl(options, item->id());
    if (!url.empty()) item->set_download_url(std::move(url));
  }
}

void FillItemDownloadable(plenko::ds::Item* item) {
  if (!item->has_downloadable()) item->set_downloadable(IsContentDownloadable(*item));
}

}  // namespace ombrel
