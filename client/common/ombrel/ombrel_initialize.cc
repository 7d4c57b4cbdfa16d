// Start-up of a library instance: the options that concern logging and tracing, the back-fill
// queries, the platform, the local store's asynchronous form, the network state, the item query
// handler and the sync engine are set up at once; then the caches, the stores and the engine are
// initialised in order inside an execution context, and the instance is marked initialised.

#include <string>
#include <utility>

#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/tracing.h"
#include "client/common/async_local_store.h"
#include "client/common/item_query_support.h"
#include "client/common/ombrel/ombrel_impl.h"
#include "client/common/query_util.h"
#include "client/common/sqlite_api.h"
#include "client/proto/field_event.pb.h"
#include "client/sync/sync_engine_impl.h"

namespace ombrel {
namespace {

constexpr char kInitializeFile[] = "ombrel";
constexpr uint32_t kLocallyConstrainedBackfillCheck = 1948886886;
constexpr uint32_t kBackfillLimitCheck = 1243210336;
constexpr uint32_t kCorpusFilterCombineCheck = 3396640385;
// Opens both connections of the item store: the read side and the main database.
constexpr LocalDataSource::UsageType kFacadeStoreUsage = LocalDataSource::UsageType(3);

int GlobalLogLevelOf(options::LogLevel level) {
  if (level == options::LOG_FINE) return static_cast<int>(LogLevel::FINE);
  if (level == options::LOG_ERROR) return static_cast<int>(LogLevel::ERROR);
  return static_cast<int>(LogLevel::INFO);
}

// Logs a failed start-up step with its status and passes the status on.
plenko::ds::Status StepFailed(const char* what, plenko::ds::Status status) {
  OMBREL_LOG(ERROR) << "Failed to initialize " << what << ": Status::"
                    << plenko::ds::Status_Name(status);
  return status;
}

}  // namespace

void OmbrelImpl::Initialize(const options::InitializeOptions& options, StatusCallback done) {
  // A second start-up would replace the engine and the handler that the first one is still
  // waiting on, or that callers of an initialised instance use.
  if (initializing_ || initialize_complete_) {
    OMBREL_LOG(ERROR) << "Initialize called while "
                      << (initializing_ ? "initializing" : "already initialized");
    done(plenko::ds::PRECONDITION_FAILED);
    return;
  }
  initializing_ = true;
  options_ = options;
  bool fine_logging = false;
  if (options_.has_log_level()) {
    SetGlobalLogLevel(GlobalLogLevelOf(options_.log_level()));
    fine_logging = options_.log_level() == options::LOG_FINE;
  }
  if (options_.has_logging_subsystem()) {
    execution_context_pool_.SetLoggingSubsystem(options_.logging_subsystem());
  }
  if (tracer_ != nullptr) {
    if (fine_logging || options_.event_tracing()) tracer_->EnableTracing();
    if (options_.field_event_recording()) tracer_->SetFieldEventRecording(true);
  }
  VerifyBackfillOptionsAndApplyCorpusFilter();

  const plenko::ds::Status platform_status = platform_->Initialize(options_, std::shared_ptr<TaskExecutor>(executor_));
  if (platform_status != plenko::ds::SUCCESS) {
    // The platform's answer decides whether the library can run at all; going on would report a
    // start-up that cannot work as a success.
    initializing_ = false;
    done(StepFailed("platform", platform_status));
    return;
  }
  if (options_.local_store_options().async_local_store() && sqlite_local_store_ == nullptr) {
    sqlite_local_store_ = local_store_;
    local_store_ = CreateAsyncLocalStore(executor_.get(), sqlite_local_store_.get(),
                                         metrics_delegate_.get(), &execution_context_pool_,
                                         tracer_, skip_thread_checks_);
  }
  ConnectNetworkState();

  item_query_handler_ = ItemQueryHandler::Create(
      options_, weak_from_this(), local_store_.get(), cloud_store_.get(), executor_.get(),
      metrics_delegate_.get());
  // An engine left by a failed start-up is stopped before its replacement takes over.
  if (sync_engine_ != nullptr) sync_engine_->Shutdown();
  sync::SyncEngineInputs inputs;
  inputs.client = this;
  inputs.local_data_source = local_store_.get();
  inputs.cloud_data_source = cloud_store_.get();
  inputs.content_cache = content_cache_.get();
  inputs.thumbnail_cache = thumbnail_cache_.get();
  inputs.executor = executor_.get();
  inputs.pool = &execution_context_pool_;
  inputs.metrics_delegate = metrics_delegate_.get();
  inputs.tracer = tracer_;
  inputs.platform = platform_.get();
  inputs.upload_tracker = &upload_tracker_;
  inputs.structured_logger = structured_logger_;
  inputs.network_change_notifier = network_change_notifier_.get();
  inputs.task_factory = task_factory_;
  inputs.clock = clock_;
  sync_engine_ = std::make_unique<sync::SyncEngineImpl>(inputs);

  execution_context_pool_.Run(
      OMBREL_LOCATION_IN("Initialize", kInitializeFile),
      [this, done = std::move(done)](ExecutionContext* context) {
        const plenko::ds::Status status = InitializeInternal(context);
        initializing_ = false;
        context->CallAfterLeaving([done, status] { done(status); });
      });
}

void OmbrelImpl::VerifyBackfillOptionsAndApplyCorpusFilter() {
  const Location here = OMBREL_LOCATION_IN("VerifyBackfillOptionsAndApplyCorpusFilter",
                                           kInitializeFile);
  options::BackfillOptions* backfill = options_.mutable_backfill_options();
  for (const plenko::ds::ItemQueryRequest& query : backfill->backfill_queries()) {
    if (IsLocallyConstrained(query)) {
      ReportFailedCheck(metrics_delegate_.get(), kLocallyConstrainedBackfillCheck,
                        "!IsLocallyConstrained(query)", here);
    }
    if (query.has_limit() && query.limit() < 1) {
      ReportFailedCheck(metrics_delegate_.get(), kBackfillLimitCheck, "query.limit() > 0", here);
    }
  }
  if (!options_.has_corpus_filter()) return;
  for (plenko::ds::ItemQueryRequest& query : *backfill->mutable_backfill_queries()) {
    if (!CombineQueries(options_.corpus_filter(), &query)) {
      ReportFailedCheck(metrics_delegate_.get(), kCorpusFilterCombineCheck, "ok", here);
    }
  }
}

void OmbrelImpl::ConnectNetworkState() {
  PlatformDelegate* delegate = platform_->delegate.get();
  network_change_notifier_->OnNetworkChange(delegate->IsNetworkAvailable());
  // The platform may call from its own thread; the notifier and everything it wakes belong to
  // the library thread, so the change is posted there.
  std::weak_ptr<NetworkChangeNotifier> notifier = network_change_notifier_;
  std::weak_ptr<TaskExecutor> executor = executor_;
  delegate->AddNetworkListener([notifier, executor](bool online) {
    std::shared_ptr<TaskExecutor> target = executor.lock();
    if (target == nullptr) return;
    target->PostTask(OMBREL_LOCATION_IN("NetworkListener", kInitializeFile), [notifier, online] {
      std::shared_ptr<NetworkChangeNotifier> alive = notifier.lock();
      if (alive == nullptr) return;
      OMBREL_LOG(INFO) << "got notified of network change to " << (online ? "online" : "offline");
      alive->OnNetworkChange(online);
    });
  });
}

plenko::ds::Status OmbrelImpl::InitializeInternal(ExecutionContext* context) {
  if (options_.schema_group() == options::FS) {
    const plenko::ds::Status sqlite = sql::InitializeSqliteOnce();
    if (sqlite != plenko::ds::SUCCESS) return sqlite;
  }
  const std::set<plenko::ds::Field> default_fields = GetDefaultItemFields(options_);
  if (HasTeamPlenkoRootField(default_fields)) {
    OMBREL_LOG(ERROR) << "Cannot specify shared plenko root specific field in |default_field| "
                         "initialization option. Please use |default_team_plenko_field| instead.";
    return plenko::ds::INVALID_ARGUMENT;
  }
  InitializeLatencies latencies;
  SteadyTimePoint started = clock_->SteadyNow();
  auto lap = [this, &started] {
    const SteadyTimePoint now = clock_->SteadyNow();
    const absl::Duration elapsed = absl::FromChrono(now - started);
    started = now;
    return elapsed;
  };
  TaskExecutor* io_executor = platform_->disk_io_executor.get();

  plenko::ds::Status status = CallSync0(
      &ContentCache::Initialize, content_cache_.get(), context, options_.content_cache_options(),
      executor_.get(), io_executor, &execution_context_pool_, metrics_delegate_.get(),
      structured_logger_);
  if (status != plenko::ds::SUCCESS) {
    metrics_delegate_->RecordContentCacheInitFailure(status);
    return StepFailed("content cache", status);
  }
  latencies.content_cache = lap();

  status = CallSync0(&ContentCache::Initialize, thumbnail_cache_.get(), context,
                     options_.thumbnail_cache_options(), executor_.get(), io_executor,
                     &execution_context_pool_, metrics_delegate_.get(), structured_logger_);
  if (status != plenko::ds::SUCCESS) return StepFailed("thumbnail cache", status);
  latencies.thumbnail_cache = lap();

  status = CallSync0(&LocalDataSource::Initialize, local_store_.get(), context, options_,
                     default_fields, kFacadeStoreUsage,
                     static_cast<LocalDataSourceDelegate*>(this), platform_.get(),
                     structured_logger_);
  if (status != plenko::ds::SUCCESS) return StepFailed("local store", status);
  latencies.local_store = lap();

  status = CallSync0(&CloudDataSource::Initialize, cloud_store_.get(), context, options_,
                     default_fields, options_.enable_zarnok_lumbra(), platform_.get(),
                     &upload_tracker_, structured_logger_, executor_, cloud_executor_);
  if (status != plenko::ds::SUCCESS) return StepFailed("cloud store", status);
  lap();

  if (options_.fetch_account_settings_during_initialization()) {
    GetAccountSettings(plenko::ds::ListUserPrefsRequest(),
                       [](const plenko::ds::ListUserPrefsResponse&) {});
  }

  status = CallSync0(&SyncEngine::Initialize, sync_engine_.get(), context, options_);
  if (status != plenko::ds::SUCCESS) return StepFailed("sync engine", status);
  latencies.sync_engine = lap();

  if (tracer_ != nullptr && (tracer_->tracing_enabled() || tracer_->field_events_enabled())) {
    tracer_->StartFieldEventTrace(INITIALIZE_COMPLETE, {},
                                  OMBREL_LOCATION_IN("InitializeInternal", kInitializeFile));
  }
  metrics_delegate_->RecordInitializeLatencies(latencies);
  initialize_complete_ = true;
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
