// Start, stop and idleness of the file system: the start-up sequence that builds the account's
// metadata store, caches and sync-library instance and connects the components to them, the
// shutdown that stops them, and the callbacks the start-up installs in the storage and platform.

#include <sys/stat.h>

#include <string>
#include <utility>

#include "absl/strings/str_join.h"
#include "client/base/execution_context.h"
#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/base/message_loop.h"
#include "client/common/content_cache.h"
#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_impl.h"
#include "fs/common/metrics_recorder.h"
#include "fs/core/stream/notification.h"
#include "fs/core/stream/ombrel_fs_delegate.h"
#include "fs/core/stream/ombrel_fs_impl.h"
#include "fs/core/stream/platform.h"
#include "fs/core/stream/sqlite_database_files.h"
#include "fs/core/stream/stream_initialize_options.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Status;

constexpr char kActivityDelegateKey[] = "ombrel_fs_delegate";
constexpr char kTemporaryItemsFolder[] = ".TemporaryItems";

// A share of an object owned elsewhere: the share never deletes it.
template <typename T>
std::shared_ptr<T> AsShared(T* object) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), object);
}

// Whole names, case-insensitively, ECMAScript syntax. False when `pattern` does not compile.
bool CompileNamePattern(const std::string& pattern, std::regex* out) {
  try {
    *out = std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

// The ignore patterns as one expression: (?:a)|(?:b); no patterns give the empty expression.
std::string JoinIgnorePatterns(const Options& options) {
  std::vector<std::string> enclosed;
  for (const std::string& pattern : options.ignore_file_pattern()) {
    enclosed.push_back("(?:" + pattern + ")");
  }
  return absl::StrJoin(enclosed, "|");
}

}  // namespace

void OmbrelFSImpl::Init(const Options& options, MessageLoop* loop, Platform* platform,
                        OmbrelFSDelegate* delegate, SharedConfig* shared_config,
                        MetricsRecorder* metrics_recorder,
                        std::shared_ptr<CloudDataSource> cloud_store, StatusCallback callback) {
  thread_checker_.AssertCalledOnConstructionThread(OMBREL_LOCATION("Init"));
  options_ = options;
  loop_ = loop;
  platform_ = AsShared(platform);
  delegate_ = delegate;
  shared_config_ = shared_config;
  metrics_recorder_ = metrics_recorder;
  loop_->PostTask(OMBREL_LOCATION("Init"), [this, cloud = std::move(cloud_store),
                                             callback = std::move(callback)]() mutable {
    context_pool_->Run(OMBREL_LOCATION("Init"), [this, cloud = std::move(cloud),
                                                 callback = std::move(callback)](
                                                    ExecutionContext* context) mutable {
      const Status status = InitInternal(std::move(cloud), context);
      if (SucceededAtLeastPartly(status) && metrics_recorder_ != nullptr) {
        metrics_recorder_->RecordEvent(SESSION_STATE_HEARTBEAT);
      }
      auto answer = [callback = std::move(callback), status] { callback(status); };
      // An interrupted context is destroyed with its pool instead of going back to it, and would
      // drop a function left to run after it: the answer goes through the loop instead.
      if (context->IsInterrupted()) {
        loop_->PostTask(OMBREL_LOCATION("Init"), std::move(answer));
      } else {
        context->CallAfterLeaving(std::move(answer));
      }
    });
  });
}

Status OmbrelFSImpl::InitInternal(std::shared_ptr<CloudDataSource> cloud,
                                  ExecutionContext* context) {
  if (Status status = CheckPaths(); status != plenko::ds::SUCCESS) return status;
  if (Status status = CompilePatterns(); status != plenko::ds::SUCCESS) return status;
  AddActivityDelegate(kActivityDelegateKey, delegate_);
  InstallPlatformHooks();
  PrepareDatabase();
  CreateStorage(std::move(cloud));
  CreateComponents();
  if (Status status = RegisterTemporaryObservers(context); !SucceededAtLeastPartly(status)) {
    return status;
  }
  FillStreamInitializeOptions(&options_);
  if (Status status = InitializeLibrary(context); status != plenko::ds::SUCCESS) return status;
  if (Status status = QueryRoot(context); !SucceededAtLeastPartly(status)) return status;
  StartFolderThumbnails();
  if (Status status = StartAccountBackups(); status != plenko::ds::SUCCESS) return status;
  StartCapacityHeuristic();
  RegisterPermanentObservers();
  return plenko::ds::SUCCESS;
}

Status OmbrelFSImpl::CheckPaths() const {
  struct PathCheck {
    const std::string& path;
    const char* invalid;
    const char* found;
  };
  const PathCheck checks[] = {
      {options_.content_cache_path(), "Invalid content cache path", "Content cache at: "},
      {options_.thumbnail_cache_path(), "Invalid thumbnail cache path", "Thumbnail cache at: "},
      {options_.sqlite_path(), "Invalid Sqlite DB path", "Sqlite DB at: "},
  };
  for (const PathCheck& check : checks) {
    if (check.path.empty()) {
      OMBREL_LOG(ERROR) << check.invalid;
      return plenko::ds::UNAVAILABLE_RESOURCE;
    }
    OMBREL_LOG(INFO) << check.found << check.path;
  }
  return plenko::ds::SUCCESS;
}

Status OmbrelFSImpl::CompilePatterns() {
  const std::string ignore = JoinIgnorePatterns(options_);
  if (!CompileNamePattern(ignore, &ignore_regex_)) {
    OMBREL_LOG(ERROR) << "Invalid regex in ignore patterns: /" << ignore << "/.";
    return plenko::ds::GENERIC_ERROR;
  }
  const std::string& documents =
      options_.feature_config().account().allowed_new_zdoc_file_name_pattern();
  if (!CompileNamePattern(documents, &new_document_regex_)) {
    OMBREL_LOG(ERROR) << "Invalid regex in allowed zdoc patterns: /" << documents << "/.";
    return plenko::ds::INVALID_ARGUMENT;
  }
  return plenko::ds::SUCCESS;
}

void OmbrelFSImpl::InstallPlatformHooks() {
  platform_->SetSyncFilterHook([this](const std::string& name, const std::string& mime_type) {
    return ShouldSyncName(name, mime_type);
  });
}

void OmbrelFSImpl::PrepareDatabase() {
  const std::string& path = options_.sqlite_path();
  if (options_.clear_db_on_initialization()) {
    OMBREL_LOG(INFO) << "Clearing existing DB.";
    // The write-ahead log and its companions go too: left behind, they would replay the old
    // state onto the new database.
    DeleteSqliteDatabaseFiles(path);
  }
  struct stat info;
  if (metrics_recorder_ != nullptr && stat(path.c_str(), &info) == 0) {
    metrics_recorder_->LogEvent(SQLITE_METADATA_KBYTES_FILE_SIZE_ON_STARTUP,
                                static_cast<int>(info.st_size / 1024));
  }
}

void OmbrelFSImpl::CreateStorage(std::shared_ptr<CloudDataSource> cloud) {
  local_store_ = CreateSqliteLocalStore(options_.sqlite_path(), tracer_, nullptr, nullptr);
  local_store_->SetDbFullCallback(ReplyOnLoop([this] { OnSqliteFullErrorStatus(); }));
  local_store_->SetDbCorruptCallback(ReplyOnLoop([this] { OnSqliteCorruptErrorStatus(); }));
  content_cache_ = CreateContentCache(tracer_);
  thumbnail_cache_ = CreateContentCache(tracer_);
  OmbrelParams params;
  params.platform_delegate = platform_;
  params.local_store = AsShared<LocalDataSource>(local_store_.get());
  params.cloud_store = std::move(cloud);
  params.content_cache = content_cache_;
  params.thumbnail_cache = thumbnail_cache_;
  params.tracer = tracer_;
  params.structured_logger = structured_logger_;
  ombrel_ = CreateOmbrel(params);
  sync_ombrel_ = std::make_unique<SyncOmbrel>(ombrel_);
}

void OmbrelFSImpl::CreateComponents() {
  trash_folder_ = BuildComponent(component_factories_.trash_folder);
  query_manager_ = BuildComponent(component_factories_.query_manager);
  const AccountFeatureConfig& account = options_.feature_config().account();
  if (account.shortcut_support()) {
    shortcut_manager_ = BuildComponent(component_factories_.shortcut_manager);
  }
  const GlobalFeatureConfig& global = options_.global_feature_config();
  if (global.relayo() && global.relayo_dss()) {
    relayo_manager_ = BuildComponent(component_factories_.relayo_manager);
  }
  change_replayer_ = BuildComponent(component_factories_.change_replayer);
  virtual_folders_ = BuildComponent(component_factories_.virtual_folders);
  xattr_progress_ = BuildComponent(component_factories_.xattr_progress);
  if (account.thumbnails()) {
    folder_thumbnails_ = BuildComponent(component_factories_.folder_thumbnails);
  } else {
    folder_thumbnails_ = std::make_unique<internal::FolderThumbnailsDummy>();
  }
  account_backups_ = BuildComponent(component_factories_.account_backups);
  if (global.use_mac_fileprovider()) {
    capacity_heuristic_ = std::make_unique<VoidHeuristic>();
  } else {
    capacity_heuristic_ = BuildComponent(component_factories_.capacity_heuristic);
  }
}

std::function<void()> OmbrelFSImpl::ReplyOnLoop(std::function<void()> task) {
  return [loop = loop_, alive = std::weak_ptr<int>(alive_), task = std::move(task)] {
    loop->PostTask(OMBREL_FROM_HERE, [alive, task] {
      if (alive.lock() != nullptr) task();
    });
  };
}

void OmbrelFSImpl::StartFolderThumbnails() {
  if (folder_thumbnails_ == nullptr) return;
  folder_thumbnails_->Init(this);
  handlers_.push_back(folder_thumbnails_.get());
}

Status OmbrelFSImpl::StartAccountBackups() {
  if (account_backups_ == nullptr) return plenko::ds::SUCCESS;
  return account_backups_->Initialize(options_, metrics_recorder_);
}

void OmbrelFSImpl::StartCapacityHeuristic() {
  content_cache_->SetDbFullCallback([this] { OnSqliteFullErrorStatus(); });
  content_cache_->SetDbCorruptCallback([this] { OnSqliteCorruptErrorStatus(); });
  content_cache_->SetDidInitialDiskScanCallback(
      ReplyOnLoop([this] { OnContentCacheDidInitialDiskScan(); }));
  if (capacity_heuristic_ == nullptr) return;
  const GlobalPreferences& preferences = options_.effective_preferences().global();
  Heuristic::Params params;
  params.content_cache_path = options_.content_cache_path();
  params.content_cache = content_cache_;
  params.kind = options_.feature_config().account().content_cache_capacity_heuristic();
  params.percentage = options_.feature_config().account().content_cache_capacity_percentage();
  params.default_capacity_kbytes = options::ContentCacheOptions().capacity_kbytes();
  params.max_capacity_kbytes = preferences.has_content_cache_max_kbytes()
                                   ? preferences.content_cache_max_kbytes()
                                   : options_.feature_config().account().content_cache_max_kbytes();
  params.loop = loop_;
  params.metrics_recorder = metrics_recorder_;
  params.on_capacity = [this](int64_t bytes) { UpdateContentCacheCapacity(bytes); };
  capacity_heuristic_->Init(std::move(params));
}

void OmbrelFSImpl::UpdateContentCacheCapacity(int64_t bytes) {
  OMBREL_LOG(INFO) << "Changing content cache capacity to " << bytes / 1048576 << " MBytes";
  content_cache_->SetCapacityBytes(bytes);
}

void OmbrelFSImpl::OnContentCacheDidInitialDiskScan() {
  if (capacity_heuristic_ == nullptr) return;
  capacity_heuristic_->DidInitialDiskScan();
  int64_t capacity = 0;
  const Status status = capacity_heuristic_->GetCapacity(&capacity);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to get content cache capacity for backup expiry: Status::"
                      << plenko::ds::Status_Name(status);
    return;
  }
  if (account_backups_ != nullptr) account_backups_->ExpireBackups(options_, capacity);
}

Status OmbrelFSImpl::RegisterTemporaryObservers(ExecutionContext* context) {
  temporary_activity_observer_ = ombrel_->RegisterActivityObserver(
      [this](const SyncEngineActivityNotification& notification) {
        early_activity_.push_back(notification);
      });
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  plenko::ds::RegisterChangeNotifyObserverResponse response;
  const Status status = CallSync(
      &Ombrel::RegisterChangeNotifyObserver, ombrel_.get(), context, &response,
      plenko::ds::RegisterChangeNotifyObserverRequest(),
      [this](const plenko::ds::ListChangesResponse& changes) { early_changes_.push_back(changes); });
  if (SucceededAtLeastPartly(status)) temporary_change_observer_ = response.handle();
  return status;
}

Status OmbrelFSImpl::InitializeLibrary(ExecutionContext* context) {
  const int64_t span = metrics_recorder_ != nullptr ? metrics_recorder_->NewSpanId() : 0;
  if (metrics_recorder_ != nullptr) metrics_recorder_->BeginSpan(OMBREL_INIT_TIME, span);
  const Status status =
      CallSync0(&Ombrel::Initialize, ombrel_.get(), context, options_.ombrel_options());
  if (metrics_recorder_ != nullptr) {
    status == plenko::ds::SUCCESS ? metrics_recorder_->EndSpan(span)
                                  : metrics_recorder_->DiscardSpan(span);
  }
  library_initialized_ = status == plenko::ds::SUCCESS;
  return status;
}

Status OmbrelFSImpl::QueryRoot(ExecutionContext* context) {
  int64_t root = 0;
  Status status = CallSync(&Ombrel::GetRootStableId, ombrel_.get(), context, &root);
  if (status == plenko::ds::SUCCESS) root_stable_id_ = root;
  if (!SucceededAtLeastPartly(status)) return status;
  if (context->IsInterrupted()) return plenko::ds::INTERRUPTED;
  if (query_manager_ == nullptr) return plenko::ds::SUCCESS;
  return CallSync0(&QueryManager::MaybeQueryRootItem, query_manager_.get(), context,
                   root_stable_id_);
}

void OmbrelFSImpl::RegisterPermanentObservers() {
  ombrel_->UnregisterActivityObserver(temporary_activity_observer_);
  plenko::ds::UnregisterChangeNotifyObserverRequest unregister;
  unregister.set_handle(temporary_change_observer_);
  ombrel_->UnregisterChangeNotifyObserver(unregister, [](const auto&) {});
  ombrel_->RegisterChangeNotifyObserver(
      plenko::ds::RegisterChangeNotifyObserverRequest(),
      [this](const plenko::ds::ListChangesResponse& changes) {
        OnChangeNotificationReceived(changes);
      },
      [](const auto&) {});
  ombrel_->RegisterActivityObserver([this](const SyncEngineActivityNotification& notification) {
    OnSyncEngineActivity(notification);
  });
  for (const SyncEngineActivityNotification& notification : std::exchange(early_activity_, {})) {
    OnSyncEngineActivity(notification);
  }
  for (const plenko::ds::ListChangesResponse& changes : std::exchange(early_changes_, {})) {
    OnChangeNotificationReceived(changes);
  }
}

void OmbrelFSImpl::OnSyncEngineActivity(const SyncEngineActivityNotification& notification) {
  for (const auto& [key, delegate] : activity_delegates_) {
    if (delegate != nullptr) delegate->OnSyncEngineActivity(notification);
  }
}

void OmbrelFSImpl::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  thumbnail_manager_.reset();
  io_thread_->Stop();
  if (ombrel_ != nullptr && !ombrel_->IsShutdown()) ombrel_->Shutdown(nullptr);
  // A start-up still waiting for the library is interrupted and runs to its end here.
  context_pool_->Shutdown();
}

bool OmbrelFSImpl::IsIdle() {
  if (!open_entry_table_.empty()) return false;
  if (closed_since_start_ &&
      absl::FromChrono(clock_->SteadyNow() - last_close_time_) <= kIdleDelay) {
    return false;
  }
  return content_cache_ == nullptr || !content_cache_->IsResetInProgress();
}

bool OmbrelFSImpl::ShouldSyncName(const std::string& name, const std::string& mime_type) const {
  if (mime_type != kFolderMimeType) return !std::regex_match(name, ignore_regex_);
  if (!options_.feature_config().account().temporary_items_virtual_folder()) return true;
  return !platform_->AreFileNamesEqual(name, kTemporaryItemsFolder);
}

void OmbrelFSImpl::OnSqliteFullErrorStatus() {
  OMBREL_LOG(ERROR) << "Sqlite database operation failed due to disk being full.";
  if (!options_.enable_ui() || delegate_ == nullptr) return;
  std::unique_ptr<Notification> notification = std::make_unique<DatabaseFullErrorNotification>();
  delegate_->Notify(notification);
}

void OmbrelFSImpl::OnSqliteCorruptErrorStatus() {
  OMBREL_LOG(ERROR) << "DB corruption detected.";
  if (delegate_ != nullptr) delegate_->NotifyFatalError(plenko::ds::DATABASE_CORRUPT);
}

}  // namespace ombrel::fs
