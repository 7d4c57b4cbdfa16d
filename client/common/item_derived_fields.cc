#include "client/common/item_derived_fields.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "client/common/item_util.h"
#include "client/common/url_util.h"

namespace ombrel {

namespace {

using plenko::ds::Field;

// Hosted documents are opened in the editor and exported, never downloaded as they are.
constexpr const char* kHostedDocumentMimePrefix = "application/vnd.zarnok-apps";

constexpr std::array<Field, 4> kUrlFields = {plenko::ds::OPEN_URL, plenko::ds::THUMBNAIL_URL,
                                             plenko::ds::DOWNLOAD_URL, plenko::ds::EXPORT_LINKS};

struct ExportFormat {
  const char* mime_type;
  const char* format;
};

// How one hosted type is exported: the endpoint (document or script export), its path, the names
// of its id and format parameters and its formats in order.
struct ExportRow {
  bool script_endpoint;
  const char* path;
  const char* id_param;
  const char* format_param;
  std::vector<ExportFormat> formats;
};

std::vector<ExportFormat> DocumentFormats(const char* html_format) {
  return {{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
          {"application/vnd.oasis.opendocument.text", "odt"},
          {"application/rtf", "rtf"},
          {"text/html", html_format},
          {"text/plain", "txt"},
          {"application/pdf", "pdf"}};
}

const absl::flat_hash_map<std::string, ExportRow>& ExportLinkTable() {
  static const auto* const table = [] {
    const char* kDocumentPath = "/feeds/download/documents/export/Export";
    const char* kPresentationPath = "/feeds/download/presentations/Export";
    const std::vector<ExportFormat> presentation = {
        {"text/plain", "txt"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
        {"application/pdf", "pdf"}};
    const std::vector<ExportFormat> spreadsheet = {
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"text/csv", "csv"},
        {"application/pdf", "pdf"},
        {"application/zip", "zip"}};
    return new absl::flat_hash_map<std::string, ExportRow>{
        {"application/vnd.zarnok-apps.document",
         {false, kDocumentPath, "id", "exportFormat", DocumentFormats("html")}},
        {"application/vnd.zarnok-apps.qev",
         {false, kDocumentPath, "id", "exportFormat", DocumentFormats("zip")}},
        {"application/vnd.zarnok-apps.drawing",
         {false,
          "/feeds/download/drawings/Export",
          "id",
          "exportFormat",
          {{"image/svg+xml", "svg"},
           {"image/jpeg", "jpeg"},
           {"image/png", "png"},
           {"application/pdf", "pdf"}}}},
        {"application/vnd.zarnok-apps.presentation",
         {false, kPresentationPath, "id", "exportFormat", presentation}},
        {"application/vnd.zarnok-apps.yarnt",
         {false, kPresentationPath, "id", "exportFormat", presentation}},
        {"application/vnd.zarnok-apps.dulv",
         {false, "/spreadsheets/export", "id", "exportFormat", spreadsheet}},
        {"application/vnd.zarnok-apps.spreadsheet",
         {false, "/feeds/download/spreadsheets/Export", "key", "exportFormat", spreadsheet}},
        {"application/vnd.zarnok-apps.script",
         {true,
          "/feeds/download/export",
          "id",
          "format",
          {{"application/vnd.zarnok-apps.script+json", "json"}}}},
    };
  }();
  return *table;
}

std::string ThumbnailUrl(const plenko::ds::Item& item) {
  plenko::ds::ThumbnailRequest request;
  request.set_item_id(item.id());
  return MakeThumbnailUrl(request);
}

// An empty URL (a local id has none) leaves the field absent.
void FillOpenUrl(plenko::ds::Item* item) {
  if (!item->open_url().empty()) return;
  std::string url = GetItemOpenUrl(*item, /*open_page=*/false);
  if (!url.empty()) item->set_open_url(std::move(url));
}

void FillThumbnailUrl(plenko::ds::Item* item) {
  if (!item->has_thumbnail() || !item->thumbnail_url().empty()) return;
  std::string url = ThumbnailUrl(*item);
  if (!url.empty()) item->set_thumbnail_url(std::move(url));
}

void FillDownloadUrl(const PlenkoApiOptions& options, plenko::ds::Item* item) {
  if (absl::StartsWith(item->mime_type(), kHostedDocumentMimePrefix) ||
      !item->download_url().empty()) {
    return;
  }
  std::string url = GetItemDownloadUrl(options, item->id());
  if (!url.empty()) item->set_download_url(std::move(url));
}

void FillUrl(const PlenkoApiOptions& options, Field field, plenko::ds::Item* item) {
  switch (field) {
    case plenko::ds::OPEN_URL:
      FillOpenUrl(item);
      break;
    case plenko::ds::THUMBNAIL_URL:
      FillThumbnailUrl(item);
      break;
    case plenko::ds::DOWNLOAD_URL:
      FillDownloadUrl(options, item);
      break;
    case plenko::ds::EXPORT_LINKS:
      if (item->export_links_size() == 0) FillExportLinks(item);
      break;
    default:
      break;
  }
}

template <typename Container>
std::vector<Field> RequestedAmong(const plenko::ds::ItemQueryRequest& request,
                                  const Container& wanted) {
  if (request.field_size() == 0) return std::vector<Field>(wanted.begin(), wanted.end());
  std::vector<Field> fields;
  for (int field : request.field()) {
    if (std::find(wanted.begin(), wanted.end(), field) != wanted.end()) {
      fields.push_back(static_cast<Field>(field));
    }
  }
  return fields;
}

}  // namespace

std::vector<Field> UrlFieldsToFill(const plenko::ds::ItemQueryRequest& request) {
  return RequestedAmong(request, kUrlFields);
}

void FillUrls(const PlenkoApiOptions& options, const std::vector<Field>& fields,
              plenko::ds::Item* item) {
  if (absl::StartsWith(item->id(), kLocalIdPrefix)) return;
  for (Field field : fields) FillUrl(options, field, item);
}

void FillItemUrlFields(const PlenkoApiOptions& options, plenko::ds::Item* item) {
  FillUrls(options, std::vector<Field>(kUrlFields.begin(), kUrlFields.end()), item);
}

void FillExportLinks(plenko::ds::Item* item) {
  const auto& table = ExportLinkTable();
  auto row = table.find(item->mime_type());
  if (row == table.end()) return;
  const ServiceOrigins& origins = GetServiceOrigins();
  const std::string& endpoint =
      row->second.script_endpoint ? origins.script_export : origins.document_export;
  for (const ExportFormat& format : row->second.formats) {
    UrlBuilder url(endpoint + row->second.path);
    url.AddParam(row->second.id_param, item->id())
        .AddParam(row->second.format_param, format.format);
    if (!item->resource_key().empty()) url.AddParam(kResourceKeyUrlParam, item->resource_key());
    plenko::ds::ExportLink* link = item->add_export_links();
    link->set_mime_type(format.mime_type);
    link->set_url(url.url());
  }
}

std::vector<Field> DerivedFieldsToFill(const plenko::ds::ItemQueryRequest& request) {
  return RequestedAmong(request, std::array<Field, 1>{plenko::ds::DOWNLOADABLE});
}

void FillItemDownloadable(plenko::ds::Item* item) {
  if (!item->has_downloadable()) item->set_downloadable(IsContentDownloadable(*item));
}

void FillDerivedFields(const std::vector<Field>& fields, plenko::ds::Item* item) {
  if (std::find(fields.begin(), fields.end(), plenko::ds::DOWNLOADABLE) != fields.end()) {
    FillItemDownloadable(item);
  }
}

}  // namespace ombrel
