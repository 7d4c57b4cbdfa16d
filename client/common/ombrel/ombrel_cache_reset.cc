// Cache reset: the sync engine throws the named cache away, then a poll fills the cleared store
// again from the service before the caller is answered. A reset of the prefetched cloud ids only
// clears that store.

#include <utility>

#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

// The answer of a reset step: its status, and `error_message` when that status is a failure.
plenko::ds::ResetCacheResponse ResetAnswer(plenko::ds::Status status, const char* error_message) {
  plenko::ds::ResetCacheResponse response;
  response.set_status(status);
  if (!SucceededAtLeastPartly(status)) response.set_error_message(error_message);
  return response;
}

}  // namespace

void OmbrelImpl::ResetCache(const plenko::ds::ResetCacheRequest& request,
                            ResetCacheCallback callback) {
  CacheResetOptions options;
  options.set_cache(METADATA);
  ResetCacheWithOptions(options, request, std::move(callback));
}

void OmbrelImpl::ResetCacheWithOptions(const CacheResetOptions& options,
                                       const plenko::ds::ResetCacheRequest& request,
                                       ResetCacheCallback callback) {
  plenko::ds::ResetCacheResponse refused;
  refused.set_status(plenko::ds::PRECONDITION_FAILED);
  if (!CheckInitialized(callback, refused)) return;
  if (options.cache() == PREFETCHED_IDS) {
    local_store_->ClearPrefetchedCloudIds(
        WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status)>(
            [callback = std::move(callback)](OmbrelImpl*, plenko::ds::Status status) {
              callback(ResetAnswer(status, "Error resetting prefetched ID store."));
            })));
    return;
  }
  sync_engine_->ResetCache(
      options,
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status)>(
          [request, callback = std::move(callback)](OmbrelImpl* self, plenko::ds::Status status) {
            self->OnCacheReset(request, callback, status);
          })));
}

void OmbrelImpl::OnCacheReset(const plenko::ds::ResetCacheRequest& request,
                              ResetCacheCallback callback, plenko::ds::Status status) {
  if (!SucceededAtLeastPartly(status)) {
    callback(ResetAnswer(status, "Error resetting local store."));
    return;
  }
  if (request.skip_poll_for_changes()) {
    callback(ResetAnswer(plenko::ds::SUCCESS, ""));
    return;
  }
  plenko::ds::PollForChangesOptions poll;
  poll.set_poll_reason(plenko::ds::PollForChangesOptions::CACHE_RESET);
  PollForChanges(
      poll,
      WeakCallback(std::function<void(OmbrelImpl*, const plenko::ds::PollForChangesResponse&)>(
          [callback = std::move(callback)](OmbrelImpl*,
                                           const plenko::ds::PollForChangesResponse& polled) {
            callback(ResetAnswer(polled.status(), "Error polling for changes."));
          })));
}

}  // namespace ombrel
