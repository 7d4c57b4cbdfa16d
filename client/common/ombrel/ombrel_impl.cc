// The library object's construction, executor, initialisation check, item queries, shutdown and
// destruction, and the calls through which the sync engine, the query handler and the local store
// reach back into it.

#include "client/common/ombrel/ombrel_impl.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "absl/strings/match.h"
#include "client/base/callbacks.h"
#include "client/base/logging.h"
#include "client/common/item_query_support.h"
#include "client/common/item_util.h"
#include "client/common/null_content_cache.h"
#include "client/common/shortcut_util.h"
#include "client/sync/sync_engine_task_factory_impl.h"
#include "dataservice/util/redacted_text.h"

namespace ombrel {
namespace {

constexpr uint32_t kInitializeCompleteCheck = 119231162;
constexpr char kOmbrelFile[] = "ombrel";

std::shared_ptr<Platform> MakePlatform(const OmbrelParams& params) {
  auto platform = std::make_shared<Platform>();
  platform->delegate = params.platform_delegate;
  platform->tracer = params.tracer;
  return platform;
}

// Completes the item of every change that has one with its shortcut target, read from the local
// store. Runs on the store's work thread, where its synchronous reads are allowed.
void PopulateChangeShortcutTargets(LocalDataSource* store,
                                   plenko::ds::ListChangesResponse* changes) {
  const ShortcutTargetLookup lookup = [store](int64_t stable_id, plenko::ds::Item* item) {
    return store->GetItemByStableId(stable_id, item);
  };
  for (plenko::ds::ItemChange& change : *changes->mutable_item_change()) {
    if (change.has_item()) MaybePopulateShortcutTarget(lookup, change.mutable_item());
  }
}

// A folder that lies in a shared store without being that store's root.
bool IsFolderInsideSharedStore(const plenko::ds::Item& item) {
  const bool in_shared_store = item.team_plenko_stable_id() > 0 || !item.team_plenko_id().empty();
  if (!in_shared_store || item.mime_type() != kFolderMimeType) return false;
  if (item.has_team_plenko_stable_id() && item.has_stable_id()) {
    return item.team_plenko_stable_id() != item.stable_id();
  }
  return !(item.has_team_plenko_id() && item.team_plenko_id() == item.id());
}

}  // namespace

void OmbrelThreadTaskExecutor::PostDelayedTask(absl::Duration delay, const Location& location,
                                               std::function<void()> task) {
  // Without its platform the library is gone: the task is destroyed unrun.
  std::shared_ptr<Platform> platform = platform_.lock();
  if (platform == nullptr || platform->delegate == nullptr) return;
  platform->delegate->PostTask(delay, location, std::move(task));
}

OmbrelImpl::OmbrelImpl(const OmbrelParams& params)
    : platform_(MakePlatform(params)),
      executor_(std::make_shared<OmbrelThreadTaskExecutor>(params.tracer, platform_)),
      cloud_executor_(params.cloud_executor),
      local_store_(params.local_store),
      cloud_store_(params.cloud_store),
      content_cache_(params.content_cache != nullptr ? params.content_cache
                                                     : CreateNullContentCache()),
      thumbnail_cache_(params.thumbnail_cache != nullptr ? params.thumbnail_cache
                                                         : CreateNullContentCache()),
      metrics_delegate_(params.metrics_delegate != nullptr ? params.metrics_delegate
                                                           : std::make_shared<MetricsDelegate>()),
      task_factory_(params.task_factory),
      clock_(params.clock != nullptr ? params.clock : RealClock()),
      account_settings_timer_(executor_.get()),
      account_update_timer_(executor_.get()),
      app_list_update_timer_(executor_.get()),
      post_observer_calls_(params.post_observer_calls),
      structured_logger_(params.structured_logger),
      tracer_(params.tracer),
      skip_thread_checks_(params.skip_thread_checks) {
  if (task_factory_ == nullptr) {
    owned_task_factory_ = std::make_unique<sync::SyncEngineTaskFactoryImpl>(clock_);
    task_factory_ = owned_task_factory_.get();
  }
  if (skip_thread_checks_) {
    thread_checker_.set_disabled(true);
    execution_context_pool_.DisableThreadChecker();
  }
  metrics_delegate_->NoteLocation(OMBREL_LOCATION_IN("OmbrelImpl", kOmbrelFile));
}

OmbrelImpl::~OmbrelImpl() {
  // On a foreign thread the components cannot be stopped safely; their own destructors stop
  // their threads.
  const bool may_shut_down =
      skip_thread_checks_ || thread_checker_.CalledOnConstructionThread();
  if (may_shut_down && !IsShutdown()) Shutdown(nullptr);
  // The handler and the engine use everything else: they go first.
  item_query_handler_.reset();
  sync_engine_.reset();
  *shutdown_ = true;
}

bool IsCloudId(const std::string& id) { return !id.empty() && !absl::StartsWith(id, kLocalIdPrefix); }

std::shared_ptr<OmbrelImpl> CreateOmbrel(const OmbrelParams& params) {
  return std::make_shared<OmbrelImpl>(params);
}

bool OmbrelImpl::AssertInitializeComplete() {
  if (initialize_complete_) return true;
  ReportFailedCheck(metrics_delegate_.get(), kInitializeCompleteCheck, "initialize_complete_",
                    OMBREL_LOCATION_IN("AssertInitializeComplete", kOmbrelFile));
  return false;
}

void OmbrelImpl::PagedQuery(const plenko::ds::ItemQueryWithOptions& query,
                            ItemQueryCallback callback) {
  if (!AssertInitializeComplete()) {
    callback(MakeItemQueryResponse(plenko::ds::PRECONDITION_FAILED, 0,
                                   "Initialization has not completed."));
    return;
  }
  item_query_handler_->PagedQuery(query, std::move(callback));
}

void OmbrelImpl::QueryByIds(const plenko::ds::FindByIdsRequest& request,
                            ItemQueryCallback callback) {
  if (!AssertInitializeComplete()) {
    callback(MakeItemQueryResponse(plenko::ds::PRECONDITION_FAILED, 0,
                                   "Initialization has not completed."));
    return;
  }
  item_query_handler_->QueryByIds(request, std::move(callback));
}

void OmbrelImpl::Shutdown(std::function<void()> done) {
  thread_checker_.AssertCalledOnConstructionThread(
      OMBREL_LOCATION_IN("Shutdown", kOmbrelFile));
  // The components' Shutdown calls are not all safe to repeat: a second call only answers.
  if (IsShutdown()) {
    if (done) done();
    return;
  }
  *shutdown_ = true;
  PlatformDelegate* delegate = platform_->delegate.get();
  delegate->OnShutdownBegin();
  executor_->Shutdown();
  if (sync_engine_ != nullptr) sync_engine_->Shutdown();
  change_observers_.clear();
  activity_observers_.clear();
  content_cache_->Shutdown();
  thumbnail_cache_->Shutdown();
  platform_->Shutdown();
  local_store_->Shutdown();
  network_change_notifier_->Clear();
  cloud_store_->Shutdown();
  delegate->OnShutdownEnd();
  execution_context_pool_.Shutdown();
  if (done) done();
}

void OmbrelImpl::NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) {
  auto finish = [](OmbrelImpl* self, std::shared_ptr<plenko::ds::ListChangesResponse> list) {
    self->FinishNotifyItemChanges(list.get());
  };
  std::shared_ptr<plenko::ds::ListChangesResponse> list = std::move(changes);
  if (!options_.return_shortcut_target_items()) {
    finish(this, std::move(list));
    return;
  }
  // Shortcut items reach the observers with their targets: filled on the store's thread, then
  // handed on to the library executor.
  std::function<void(std::shared_ptr<plenko::ds::ListChangesResponse>)> deliver = WeakCallback(
      std::function<void(OmbrelImpl*, std::shared_ptr<plenko::ds::ListChangesResponse>)>(finish));
  auto reply = ReplyOnLibraryThread(OMBREL_LOCATION_IN("NotifyItemChanges", kOmbrelFile),
                                    std::move(deliver));
  std::shared_ptr<LocalDataSource> store = local_store_;
  store->ScheduleWork(
      [store, list, reply]() {
        PopulateChangeShortcutTargets(store.get(), list.get());
        reply(list);
      },
      OMBREL_LOCATION_IN("NotifyItemChanges", kOmbrelFile));
}

void OmbrelImpl::FinishNotifyItemChanges(plenko::ds::ListChangesResponse* changes) {
  for (plenko::ds::ItemChange& change : *changes->mutable_item_change()) {
    if (!options_.enable_subfolder_sharing() && change.has_item() &&
        IsFolderInsideSharedStore(change.item())) {
      // A folder inside a shared store cannot be shared on its own.
      change.mutable_item()->mutable_capabilities()->set_can_share(false);
    }
    OMBREL_LOG(FINE) << RedactedShortDebugString(change) << "\n";
  }
  // An observer may unregister itself or another while it is called: walk a copy.
  const auto observers = change_observers_;
  for (const auto& [handle, observer] : observers) observer(*changes);
}

void OmbrelImpl::NotifyActivityObservers(const SyncEngineActivityNotification& notification) {
  const auto observers = activity_observers_;
  for (const auto& [handle, observer] : observers) observer(notification);
}

int64_t OmbrelImpl::CallPlatformHook(int64_t first, int64_t second, int64_t third) {
  return platform_->delegate->CallHook(first, second, third);
}

void OmbrelImpl::NotifyQueriedItemsFromCloud(std::unique_ptr<plenko::ds::ItemQueryRequest> query,
                                             bool query_complete, int32_t id_count,
                                             int32_t reset_counter, ItemList items,
                                             NotifiedCallback callback) {
  if (IsShutdown()) return;
  if (!AssertInitializeComplete()) {
    callback(plenko::ds::PRECONDITION_FAILED, {});
    return;
  }
  sync_engine_->NotifyQueriedItemsFromCloud(std::move(query), query_complete, id_count,
                                            reset_counter, std::move(items), std::move(callback));
}

void OmbrelImpl::GetMaxContentCacheId(
    const std::function<void(plenko::ds::Status, int64_t)>& callback) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  PromiseAll<plenko::ds::Status, int64_t> both;
  content_cache_->GetMaxId(both.GetNext());
  thumbnail_cache_->GetMaxId(both.GetNext());
  both.Then([callback](std::vector<std::tuple<plenko::ds::Status, int64_t>> answers) {
    for (const auto& [status, id] : answers) {
      if (status != plenko::ds::SUCCESS) {
        callback(status, 0);
        return;
      }
    }
    callback(plenko::ds::SUCCESS,
             std::max(std::get<1>(answers[0]), std::get<1>(answers[1])));
  });
}

}  // namespace ombrel
