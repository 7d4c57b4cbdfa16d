#include "client/common/item_derived_fields.h"

#include <string>

#include "absl/strings/match.h"
#include "client/common/item_util.h"
#include "client/common/url_util.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

namespace {

// Hosted documents are opened in the editor and exported, never downloaded as they are.
constexpr const char* kHostedDocumentMimePrefix = "application/vnd.zarnok-apps";

void SetIfNotEmpty(const std::string& url, std::string* field) {
  if (!url.empty()) *field = url;
}

}  // namespace

void FillItemUrlFields(const PlenkoApiOptions& options, plenko::ds::Item* item) {
  if (item->open_url().empty()) {
    SetIfNotEmpty(GetItemOpenUrl(*item, /*open_page=*/false), item->mutable_open_url());
  }
  if (item->has_thumbnail() && item->thumbnail_url().empty()) {
    plenko::ds::ThumbnailRequest request;
    request.set_item_id(item->id());
    SetIfNotEmpty(MakeThumbnailUrl(request), item->mutable_thumbnail_url());
  }
  if (!absl::StartsWith(item->mime_type(), kHostedDocumentMimePrefix) &&
      item->download_url().empty()) {
    SetIfNotEmpty(GetItemDownloadUrl(options, item->id()), item->mutable_download_url());
  }
}

void FillItemDownloadable(plenko::ds::Item* item) {
  if (!item->has_downloadable()) item->set_downloadable(IsContentDownloadable(*item));
}

}  // namespace ombrel
