// Plain, media and multipart bodies of media methods.
#include "apiclient/transport/media_uploader.h"

#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apiclient/data/composite_data_reader.h"
#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/util/url.h"
#include "base/logging.h"

namespace zarnokapis_client {
namespace {

constexpr int kBoundarySuffixLength = 16;

std::string RandomBoundary() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random("/dev/urandom");
  std::string boundary(kMultipartBoundaryPrefix);
  for (int i = 0; i < kBoundarySuffixLength; ++i) boundary.push_back(kDigits[random() & 0xF]);
  return boundary;
}

DataReader* OwnedTextReader(std::string text) {
  return NewInMemoryDataReader(new std::string(std::move(text)));
}

std::string ContentTypeLines(const std::string& content_type) {
  if (content_type.empty()) return "";
  return absl::StrCat("Content-Type: ", content_type, "\n\n");
}

}  // namespace

MediaUploader::MediaUploader(const MediaUploadSpec* description, std::string_view url_root,
                             std::string_view plain_path)
    : spec_(description),
      boundary_(RandomBoundary()),
      url_root_(url_root),
      plain_path_(plain_path) {
  CHECK(description != nullptr) << "description != nullptr";
}

MediaUploader::~MediaUploader() = default;

void MediaUploader::PutMetadata(const JsonCppData& data) {
  std::ostringstream text;
  // A failed write leaves what was written; the service then refuses the metadata.
  (void)data.WriteToStream(&text);
  PutMetadataText(text.str());
}

void MediaUploader::PutMetadataText(std::string json_text) {
  metadata_ = std::move(json_text);
  metadata_content_type_ = "application/json";
  built_ = false;
}

void MediaUploader::PutMediaContent(std::string_view content_type, DataReader* reader) {
  media_content_type_ = std::string(content_type);
  media_content_reader_.reset(reader);
  built_ = false;
}

absl::Status MediaUploader::BuildRequest(HttpRequest* request,
                                         const ClientServiceRequest::UrlBuilder& url_builder) {
  if (built_) {
    LOG(ERROR) << "BuildRequest already called";
    return absl::InternalError("BuildRequest already called");
  }
  if (media_content_reader_ == nullptr && media_content_type_.empty() &&
      metadata_content_type_.empty()) {
    LOG(ERROR) << "Neither content nor metadata provided";
    return absl::InvalidArgumentError("Neither content nor metadata provided");
  }
  Body body = ChooseBody();
  std::string url = body.url;
  if (url_builder) {
    url.clear();
    absl::Status built = url_builder(body.url, &url);
    if (!built.ok()) return built;
  }
  request->set_url(std::move(url));
  request->AddHeader("Content-Type", body.content_type);
  request->set_content_reader(body.reader.release());
  built_ = true;
  return absl::OkStatus();
}

MediaUploader::Body MediaUploader::ChooseBody() {
  if (media_content_reader_ == nullptr && media_content_type_.empty()) {
    // The body is a copy of the metadata, so that it does not depend on the uploader's life.
    return Body{std::unique_ptr<DataReader>(OwnedTextReader(metadata_)), metadata_content_type_,
                PlainUrl()};
  }
  if (!metadata_.empty()) {
    return UploadBody(MultipartBody(), absl::StrCat("multipart/related; boundary=", boundary_),
                      "multipart");
  }
  const bool empty_media =
      media_content_reader_ == nullptr || media_content_reader_->TotalLengthIfKnown() == 0;
  if (media_content_type_.empty() && empty_media) {
    return Body{std::move(media_content_reader_), media_content_type_, PlainUrl()};
  }
  return UploadBody(std::move(media_content_reader_), media_content_type_, "media");
}

MediaUploader::Body MediaUploader::UploadBody(std::unique_ptr<DataReader> reader,
                                              std::string content_type,
                                              std::string_view upload_type) const {
  return Body{std::move(reader), std::move(content_type),
              absl::StrCat(JoinPath(url_root_, spec_->upload_path()),
                           "?uploadType=", std::string(upload_type))};
}

std::string MediaUploader::PlainUrl() const { return JoinPath(url_root_, plain_path_); }

std::unique_ptr<DataReader> MediaUploader::MultipartBody() {
  if (media_content_reader_ == nullptr) media_content_reader_.reset(NewInMemoryDataReader("", 0));
  CHECK(media_content_reader_.get()) << "media_content_reader_.get()";
  std::string head =
      absl::StrCat("--", boundary_, "\n", ContentTypeLines(metadata_content_type_), metadata_, "\n",
                   "--", boundary_, "\n", ContentTypeLines(media_content_type_));
  std::string tail = absl::StrCat("\n--", boundary_, "--\n");
  auto* parts = new std::vector<DataReader*>{OwnedTextReader(std::move(head)),
                                             media_content_reader_.release(),
                                             OwnedTextReader(std::move(tail))};
  return std::unique_ptr<DataReader>(
      NewCompositeDataReader(*parts, MakeReaderVectorDeleter(parts)));
}

absl::Status MediaUploader::Upload(HttpRequest* request) {
  if (!built_) {
    LOG(ERROR) << "Uploader was not prepared";
    absl::Status failure = absl::InternalError("Uploader was not prepared");
    request->FinishWithoutExecuting(failure);
    return failure;
  }
  return request->Execute();
}

void MediaUploader::StartUpload(HttpRequest* request, ClientServiceRequest::Callback callback) {
  if (!built_) {
    LOG(ERROR) << "Uploader was not prepared";
    if (callback) request->set_notify_callback(std::move(callback));
    request->FinishWithoutExecuting(absl::InternalError("Uploader was not prepared"));
    return;
  }
  request->ExecuteAsync(std::move(callback));
}

}  // namespace zarnokapis_client
