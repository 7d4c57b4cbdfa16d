// Change and activity observers, polling for changes, the engine's activity state, and bringing
// migrated items into the local store.

#include <utility>

#include "client/base/logging.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

constexpr char kObserversFile[] = "ombrel";

}  // namespace

void OmbrelImpl::RegisterChangeNotifyObserver(
    const plenko::ds::RegisterChangeNotifyObserverRequest& /*request*/, ChangeObserver observer,
    std::function<void(const plenko::ds::RegisterChangeNotifyObserverResponse&)> callback) {
  const int64_t handle = next_observer_handle_++;
  change_observers_[handle] = WrapObserver(
      std::move(observer), OMBREL_LOCATION_IN("RegisterChangeNotifyObserver", kObserversFile));
  plenko::ds::RegisterChangeNotifyObserverResponse response;
  response.set_status(plenko::ds::SUCCESS);
  response.set_handle(handle);
  callback(response);
}

void OmbrelImpl::UnregisterChangeNotifyObserver(
    const plenko::ds::UnregisterChangeNotifyObserverRequest& request,
    std::function<void(const plenko::ds::UnregisterChangeNotifyObserverResponse&)> callback) {
  plenko::ds::UnregisterChangeNotifyObserverResponse response;
  if (!request.has_handle()) {
    response.set_status(plenko::ds::INVALID_ARGUMENT);
  } else {
    change_observers_.erase(request.handle());
    response.set_status(plenko::ds::SUCCESS);
  }
  callback(response);
}

void OmbrelImpl::PollForChanges(
    const plenko::ds::PollForChangesOptions& options,
    std::function<void(const plenko::ds::PollForChangesResponse&)> callback) {
  plenko::ds::PollForChangesResponse refused;
  refused.set_status(plenko::ds::PRECONDITION_FAILED);
  if (!CheckInitialized(callback, refused)) return;
  OMBREL_LOG(FINE) << "Asking sync engine to poll for changes.";
  sync_engine_->PollForChanges(
      options,
      [weak = weak_from_this(), callback = std::move(callback)](
          const plenko::ds::PollForChangesResponse& response) {
        const std::string status = "Status::" + plenko::ds::Status_Name(response.status());
        OMBREL_LOG(FINE) << "Poll for changes complete with " << status << " status (" << status
                         << ") and " << response.num_changes() << " changes.";
        std::shared_ptr<OmbrelImpl> self = weak.lock();
        if (self != nullptr && response.status() == plenko::ds::SUCCESS &&
            response.num_changes() > 0) {
          self->UpdateAccountSoon();
          self->UpdateAppListSoon();
        }
        callback(response);
      });
}

const SyncEngineActivityState& OmbrelImpl::GetActivityState() {
  if (AssertInitializeComplete()) return sync_engine_->GetActivityState();
  static const SyncEngineActivityState* const kEmptyState = new SyncEngineActivityState();
  return *kEmptyState;
}

int64_t OmbrelImpl::RegisterActivityObserver(ActivityObserver observer) {
  const int64_t handle = next_observer_handle_++;
  activity_observers_[handle] = WrapObserver(
      std::move(observer), OMBREL_LOCATION_IN("RegisterActivityObserver", kObserversFile));
  return handle;
}

bool OmbrelImpl::UnregisterActivityObserver(int64_t handle) {
  return activity_observers_.erase(handle) > 0;
}

void OmbrelImpl::MigrateItems(std::vector<std::unique_ptr<plenko::ds::Item>> items,
                              StatusCallback callback) {
  if (!CheckInitialized(callback, plenko::ds::PRECONDITION_FAILED)) return;
  sync_engine_->NotifyQueriedItemsFromCloud(
      nullptr, false, 0, -1, std::move(items),
      [callback = std::move(callback)](plenko::ds::Status status, ItemList /*left*/) {
        callback(status);
      });
}

}  // namespace ombrel
