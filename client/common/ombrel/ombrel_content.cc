// Content, upload and thumbnail operations: after the start-up check each goes to the sync
// engine's operation of the same purpose, which answers exactly once.

#include <utility>

#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {

using plenko::ds::PRECONDITION_FAILED;

void OmbrelImpl::Open(
    int64_t stable_id,
    std::function<void(plenko::ds::Status, std::shared_ptr<ContentContext>)> callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED, nullptr)) return;
  sync_engine_->Open(stable_id, std::move(callback));
}

void OmbrelImpl::GetThumbnail(const plenko::ds::ThumbnailRequest& request,
                              DataCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED, Buffer())) return;
  sync_engine_->GetThumbnail(request, std::move(callback));
}

void OmbrelImpl::Read(const std::shared_ptr<ContentContext>& content, int64_t offset,
                      int64_t size, DataCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED, Buffer())) return;
  sync_engine_->Read(content, offset, size, std::move(callback));
}

void OmbrelImpl::FetchContent(const std::shared_ptr<ContentContext>& content, int64_t offset,
                              int64_t size, StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->Precache(content, offset, size, std::move(callback));
}

void OmbrelImpl::Write(const std::shared_ptr<ContentContext>& content, int64_t offset,
                       Buffer data, StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->Write(content, offset, std::move(data), std::move(callback));
}

void OmbrelImpl::Truncate(const std::shared_ptr<ContentContext>& content, int64_t size,
                          StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->Truncate(content, size, std::move(callback));
}

void OmbrelImpl::Flush(const std::shared_ptr<ContentContext>& content, StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->Flush(content, std::move(callback));
}

void OmbrelImpl::Close(const std::shared_ptr<ContentContext>& content, StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->Close(content, std::move(callback));
}

void OmbrelImpl::CloseAllFullContentDownloads(StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->CloseAllFullContentDownloads(std::move(callback));
}

void OmbrelImpl::ForceExternalContentUpload(int64_t stable_id, StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->ForceExternalContentUpload(stable_id, std::move(callback));
}

void OmbrelImpl::DownloadFullContent(int64_t stable_id, StatusCallback callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED)) return;
  sync_engine_->PrefetchFullContent(stable_id, std::move(callback));
}

void OmbrelImpl::MigrateLocalPropertyKeys(
    const plenko::ds::LocalPropertyMigrateRequest& request,
    std::function<void(const plenko::ds::LocalPropertyMigrateResponse&)> callback) {
  plenko::ds::LocalPropertyMigrateResponse refused;
  refused.set_status(PRECONDITION_FAILED);
  if (!CheckInitialized(callback, refused)) return;
  sync_engine_->MigrateLocalPropertyKeys(request, std::move(callback));
}

int64_t OmbrelImpl::GetContentSize(const plenko::ds::Item& item) {
  if (!AssertInitializeComplete()) return 0;
  return sync_engine_->GetContentSize(item);
}

void OmbrelImpl::HasFullyCachedContent(const plenko::ds::Item& item,
                                       std::function<void(plenko::ds::Status, bool)> callback) {
  if (!CheckInitialized(callback, PRECONDITION_FAILED, false)) return;
  sync_engine_->HasFullyCachedContent(item, std::move(callback));
}

// Upload control reaches an engine that is still starting: the file system may hold an upload
// back before start-up has finished.
void OmbrelImpl::CancelUpload(int64_t stable_id, StatusCallback callback) {
  if (sync_engine_ == nullptr) return callback(PRECONDITION_FAILED);
  sync_engine_->CancelUpload(stable_id, std::move(callback));
}

void OmbrelImpl::ResumeUpload(int64_t stable_id, StatusCallback callback) {
  if (sync_engine_ == nullptr) return callback(PRECONDITION_FAILED);
  sync_engine_->ResumeUpload(stable_id, std::move(callback));
}

}  // namespace ombrel
