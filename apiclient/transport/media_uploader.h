// Uploads of media content, JSON metadata or both for the REST methods that accept media.
//
// `BuildRequest` turns what was put into the uploader into the HTTP request's URL, content type
// and body:
// - metadata only: a plain request to the method's own path, the JSON text as the body;
// - media only: a "media" upload of the content to the method's upload path;
// - both: a "multipart" upload, a multipart/related body with the metadata part first.
// The boundary of a multipart body is the fixed prefix "_-zarnokapis_client_part" followed by a
// random suffix: media content is arbitrary bytes, and a fixed boundary that happens to occur in
// it would end the part early at the server.
//
// An uploader is built at most once between two setter calls. It belongs to the request that
// owns it and is used by that request's thread.
#ifndef APICLIENT_TRANSPORT_MEDIA_UPLOADER_H_
#define APICLIENT_TRANSPORT_MEDIA_UPLOADER_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "apiclient/data/data_reader.h"
#include "apiclient/transport/client_service.h"
#include "apiclient/transport/http_request.h"

namespace zarnokapis_client {

class JsonCppData;

// The static description of one media method.
class MediaUploadSpec {
 public:
  // `upload_path` is a URL template below the URL root; it must outlive the description (a
  // literal).
  constexpr MediaUploadSpec(std::string_view upload_path, bool multipart_allowed)
      : upload_path_(upload_path), multipart_allowed_(multipart_allowed) {}
  virtual ~MediaUploadSpec() = default;

  std::string_view upload_path() const { return upload_path_; }
  bool multipart_allowed() const { return multipart_allowed_; }

 private:
  std::string_view upload_path_;
  bool multipart_allowed_;
};

inline constexpr char kMultipartBoundaryPrefix[] = "_-zarnokapis_client_part";

class MediaUploader {
 public:
  // `description` (not owned) must not be null and must outlive the uploader. `plain_path` is the
  // path of the same method without upload, below `url_root`.
  MediaUploader(const MediaUploadSpec* description, std::string_view url_root,
                std::string_view plain_path);
  MediaUploader(const MediaUploader&) = delete;
  MediaUploader& operator=(const MediaUploader&) = delete;
  virtual ~MediaUploader();

  // Metadata = the JSON text of `data` (a failed write is ignored), content type
  // "application/json".
  void PutMetadata(const JsonCppData& data);
  // Metadata as JSON text already written.
  void PutMetadataText(std::string json_text);
  // Takes over `reader` (may be null), deleting the one it replaces.
  void PutMediaContent(std::string_view content_type, DataReader* reader);

  // Sets URL, "Content-Type" and body on `request`. The URL is run through `url_builder` when
  // one is given; a failure there is answered and nothing is set. Fails with INTERNAL "BuildRequest
  // already called" when built since the last setter, INVALID_ARGUMENT "Neither content nor
  // metadata provided" when nothing was put.
  absl::Status BuildRequest(HttpRequest* request,
                            const ClientServiceRequest::UrlBuilder& url_builder);
  // Runs a built request synchronously; an unbuilt one fails unsent with INTERNAL "Uploader was
  // not prepared".
  absl::Status Upload(HttpRequest* request);
  // Starts a built request; an unbuilt one fails unsent (its callback runs).
  void StartUpload(HttpRequest* request, ClientServiceRequest::Callback callback);

  const std::string& boundary() const { return boundary_; }
  bool built() const { return built_; }

 private:
  struct Body {
    std::unique_ptr<DataReader> reader;
    std::string content_type;
    std::string url;
  };
  Body ChooseBody();
  Body UploadBody(std::unique_ptr<DataReader> reader, std::string content_type,
                  std::string_view upload_type) const;
  // The multipart/related body around the metadata and the media content reader, which it takes.
  std::unique_ptr<DataReader> MultipartBody();
  std::string PlainUrl() const;

  const MediaUploadSpec* spec_;
  std::string boundary_;
  std::string url_root_;
  std::string plain_path_;
  std::string metadata_;
  std::string metadata_content_type_;
  std::unique_ptr<DataReader> media_content_reader_;
  std::string media_content_type_;
  bool built_ = false;
};

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_MEDIA_UPLOADER_H_
