// The content parts of a batch of mutations (new content for an existing item, a new file created
// with its content) and the upload request they share with the resumable upload.
//
// A batch part sends the whole content of its cache entry: its length is the entry's size, asked
// of the cache when the part is made, and the reader fails the part rather than send fewer bytes.
// A part of a resumable upload states its range; it names the content's total only when it
// reaches the end of the entry, because a total is what tells the service that the file ends
// there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "client/base/location.h"
#include "client/base/logging.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/plenko_api/cloud_request_batch_executor.h"
#include "client/plenko_api/plenko_util_errors.h"
#include "client/plenko_api/plenko_v2_cloud_store/async_data_reader_from_input_stream.h"
#include "client/plenko_api/plenko_v2_cloud_store/plenko_v2_cloud_store_impl.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "dataservice/proto/mutate.pb.h"

namespace ombrel {
namespace {

// Site codes of the checks of the content parts.
constexpr uint32_t kUploadCloudIdCheck = 0x20211001;
constexpr uint32_t kUploadNoSessionCheck = 0x20211002;
constexpr uint32_t kUploadFromStartCheck = 0x20211003;
constexpr uint32_t kUploadNotSharedStoreCheck = 0x20211004;
constexpr uint32_t kUploadOffsetCheck = 0x20211005;
constexpr uint32_t kUploadItemMimeTypeCheck = 0x20211006;

const plenko::ds::DataserviceRequestDescriptor& DescriptorOf(
    const CloudDataSource::BatchContext& batch_context) {
  static const plenko::ds::DataserviceRequestDescriptor kEmpty;
  return batch_context.request_descriptor.has_value() ? *batch_context.request_descriptor : kEmpty;
}

}  // namespace

std::optional<int64_t> PlenkoV2CloudStoreImpl::ContentSize(ContentCache* content_cache,
                                                           CacheStream* stream,
                                                           plenko::ds::Status* status) {
  int64_t size = -1;
  *status = content_cache == nullptr || stream == nullptr
                ? plenko::ds::PLENKO_CLOUD_STORE_ERROR
                : content_cache->GetSize(stream, &size);
  if (*status == plenko::ds::SUCCESS && size < 0) *status = plenko::ds::PLENKO_CLOUD_STORE_ERROR;
  if (*status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Size of the upload's content unknown: Status::"
                      << plenko::ds::Status_Name(*status);
    return std::nullopt;
  }
  return size;
}

std::unique_ptr<zarnokapis_client::HttpRequest> PlenkoV2CloudStoreImpl::MakeHttpRequestForUpload(
    const std::string& url, const plenko::ds::Item& item, int64_t offset, int64_t length,
    int64_t content_size, bool length_headers,
    std::unique_ptr<zarnokapis_client::AsyncDataReader> reader) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, offset >= 0, kUploadOffsetCheck);
  std::unique_ptr<zarnokapis_client::HttpRequest> request(
      service_->transport()->NewHttpRequest("PUT"));
  OMBREL_LOG(FINE) << "Uploading content for id: " << item.id()
                   << ", mime_type: " << item.mime_type() << ",starting at offset: " << offset;
  request->set_url(url);
  request->set_credential(credential_.get());
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, item.has_mime_type(), kUploadItemMimeTypeCheck);
  request->AddHeader("Content-Type", item.mime_type());
  if (length_headers) {
    request->AddHeader("Content-Length", absl::StrCat(length));
    const bool reaches_end = offset + length == content_size;
    if (offset > 0 || !reaches_end) {
      request->AddHeader("Content-Range",
                         absl::StrCat("bytes ", offset, "-", offset + length - 1, "/",
                                      reaches_end ? absl::StrCat(content_size) : "*"));
    }
  }
  request->set_async_content_reader(reader.release());
  return request;
}

bool PlenkoV2CloudStoreImpl::AddContentUploadToBatch(const BatchContext& batch_context,
                                                     ContentCache* content_cache,
                                                     CloudRequestBatchExecutor* executor,
                                                     const BatchSlot& slot) {
  const plenko::ds::Item& item = *batch_context.item_for_content_upload;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !IsLocalId(item.id()), kUploadCloudIdCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, batch_context.resumable_upload_url.empty(),
                         kUploadNoSessionCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, batch_context.offset == 0, kUploadFromStartCheck);
  plenko::ds::Status size_status = plenko::ds::SUCCESS;
  const std::optional<int64_t> size =
      ContentSize(content_cache, batch_context.input_stream, &size_status);
  if (!size.has_value()) return SettleSlot(slot, size_status);
  auto content_status = std::make_shared<plenko::ds::Status>(plenko::ds::SUCCESS);
  std::unique_ptr<zarnokapis_client::HttpRequest> request = MakeHttpRequestForUpload(
      BuildUploadUrl(item.id(), /*resumable=*/false, DescriptorOf(batch_context)), item, 0, *size,
      *size, /*length_headers=*/false,
      std::make_unique<AsyncDataReaderFromInputStream>(content_cache, batch_context.input_stream,
                                                       content_status, 0, *size));
  return AddPartToBatch(
      std::move(request), executor, slot,
      [this, slot, content_status](zarnokapis_client::HttpRequest* answered) {
        // A body that could not be read was cut: the service's answer to it says nothing.
        if (*content_status != plenko::ds::SUCCESS) {
          LogHttpResponse(OMBREL_LOCATION("operator()"), *answered->response(), answered->url());
          slot.response->set_status(*content_status);
          return true;
        }
        FillPartStatus(OMBREL_LOCATION("operator()"), slot, answered);
        if (slot.response->status() == plenko::ds::SUCCESS) {
          ParseMutateResponse(answered, slot.response);
        }
        return true;
      });
}

bool PlenkoV2CloudStoreImpl::AddCreateRequestWithContentToBatch(const BatchContext& batch_context,
                                                                ContentCache* content_cache,
                                                                CloudRequestBatchExecutor* executor,
                                                                const BatchSlot& slot) {
  const MutateItemRequest& request = *batch_context.metadata_request;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, batch_context.resumable_upload_url.empty(),
                         kUploadNoSessionCheck);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, batch_context.offset == 0, kUploadFromStartCheck);
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, !request.is_team_plenko(),
                              kUploadNotSharedStoreCheck)) {
    return SettleSlot(slot, plenko::ds::PLENKO_CLOUD_STORE_CREATE_ERROR);
  }
  SharedRequest create;
  const plenko::ds::Status made = MakeCreateMethod(request, &create);
  if (made != plenko::ds::SUCCESS) return SettleSlot(slot, made);
  plenko::ds::Status size_status = plenko::ds::SUCCESS;
  const std::optional<int64_t> size =
      ContentSize(content_cache, batch_context.input_stream, &size_status);
  if (!size.has_value()) return SettleSlot(slot, size_status);
  // The create keeps its verb, credential, headers and JSON body; it goes to the upload path with
  // the content as its media.
  std::unique_ptr<zarnokapis_client::HttpRequest> upload = create->ReleasePreparedHttpRequest();
  auto content_status = std::make_shared<plenko::ds::Status>(plenko::ds::SUCCESS);
  if (upload != nullptr) {
    upload->set_url(BuildUploadUrl(std::string(), /*resumable=*/false, DescriptorOf(batch_context)));
    upload->set_async_content_reader(new AsyncDataReaderFromInputStream(
        content_cache, batch_context.input_stream, content_status, 0, *size));
  }
  // A content failure overrides whatever the answer made of the slot.
  BatchSlot content_slot = slot;
  content_slot.done = [response = slot.response, done = slot.done, content_status] {
    if (*content_status != plenko::ds::SUCCESS) response->set_status(*content_status);
    done();
  };
  return AddPartToBatch(std::move(upload), executor, content_slot,
                        [this, request, content_slot](zarnokapis_client::HttpRequest* answered) {
                          return OnBatchedResponse(request, content_slot, answered);
                        });
}

}  // namespace ombrel
