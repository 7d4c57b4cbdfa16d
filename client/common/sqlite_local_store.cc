// The item store object: construction, clones, opening and closing its databases, and the
// store-wide values (account data, change id, cache type, indexes).

#include "client/common/sqlite_local_store.h"

#include <utility>

#include "client/base/errno_status.h"
#include "client/base/file_system.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/sqlite_schema_migration.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_store_impl.h"
#include "client/common/sqlite_store_schema.h"
#include "client/common/sqlite_util.h"
#include "client/proto/content.pb.h"
#include "client/proto/field_event.pb.h"

namespace ombrel {

using plenko::ds::Status;

std::unique_ptr<SqliteLocalStore> CreateSqliteLocalStore(
    const std::string& db_path, Tracer* tracer, sql::Database::CollationFunction name_collation,
    MetricsDelegate* metrics_delegate) {
  return std::make_unique<internal::SqliteStoreImpl>(
      db_path, std::make_shared<LocalStoreSharedData>(), metrics_delegate, tracer, name_collation);
}

namespace internal {
namespace {

plenko::ds::ExtendedStatus MakeExtendedStatus(Status status) {
  plenko::ds::ExtendedStatus extended;
  extended.set_status(status);
  return extended;
}

bool IsBusy(Status status) {
  return status == plenko::ds::SQLITE_BUSY_ERROR ||
         status == plenko::ds::SQLITE_BUSY_RECOVERY_ERROR ||
         status == plenko::ds::SQLITE_BUSY_SNAPSHOT_ERROR;
}

// Reads a stored message under `key`: UNAVAILABLE_RESOURCE without a row,
// PROTO_DESERIALIZATION_ERROR when the bytes do not parse. Required fields may be unset: the
// message is read back as it was written.
Status ReadMessageProperty(GlobalPropertyKey key, sql::Database* db,
                           google::protobuf::MessageLite* message) {
  bool found = false;
  std::string bytes;
  Status status = ReadPropertyInternal(GetGlobalPropertyKeyName(key), db, &found, &bytes);
  if (status != plenko::ds::SUCCESS) return status;
  if (!found) return plenko::ds::UNAVAILABLE_RESOURCE;
  return message->ParsePartialFromString(bytes) ? plenko::ds::SUCCESS
                                         : plenko::ds::PROTO_DESERIALIZATION_ERROR;
}

Status WriteMessageProperty(GlobalPropertyKey key, const google::protobuf::MessageLite& message,
                            sql::Database* db) {
  // Stored as given: some records are legitimately written without their required fields.
  return PersistPropertyInternal(GetGlobalPropertyKeyName(key), message.SerializePartialAsString(),
                                 db);
}

}  // namespace

SqliteStoreImpl::SqliteStoreImpl(std::string db_path,
                                 std::shared_ptr<LocalStoreSharedData> shared_data,
                                 MetricsDelegate* metrics_delegate, Tracer* tracer,
                                 sql::Database::CollationFunction name_collation)
    : db_path_(std::move(db_path)),
      shared_data_(std::move(shared_data)),
      has_metrics_delegate_(metrics_delegate != nullptr),
      metrics_delegate_(metrics_delegate != nullptr ? metrics_delegate
                                                    : &default_metrics_delegate_),
      tracer_(tracer),
      local_counter_store_(metrics_delegate_, tracer_),
      name_collation_(name_collation) {
  metrics_delegate_->NoteLocation(OMBREL_FROM_HERE);
}

SqliteStoreImpl::~SqliteStoreImpl() = default;

std::unique_ptr<LocalDataSource> SqliteStoreImpl::Clone() {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !db_, 3044418936u);
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, !query_db_, 2720141070u);
  return std::make_unique<SqliteStoreImpl>(db_path_, shared_data_,
                                           has_metrics_delegate_ ? metrics_delegate_ : nullptr,
                                           tracer_, name_collation_);
}

std::unique_ptr<sql::Database> SqliteStoreImpl::NewDatabase(const sql::Database::Options& options,
                                                            bool with_callbacks) const {
  return std::make_unique<sql::Database>(
      db_path_, options, with_callbacks ? db_full_callback_ : [] {},
      with_callbacks ? db_corrupt_callback_ : [] {}, tracer_);
}

void SqliteStoreImpl::FillDatabaseOptions(bool first_initialization) {
  const options::LocalStoreOptions& local = options_.local_store_options();
  const options::TestingOptions& testing = options_.testing_options();
  db_options_.synchronous_mode = sql::Database::kSynchronousDefault;
  if (local.async_transaction_commits()) {
    db_options_.synchronous_mode = local.sqlite_normal_transaction_sync()
                                       ? sql::Database::kSynchronousNormal
                                       : sql::Database::kSynchronousOff;
    if (local.sqlite_normal_transaction_sync() && local.has_sqlite_autocheckpoint_page_count()) {
      db_options_.sqlite_autocheckpoint_page_count = local.sqlite_autocheckpoint_page_count();
    }
  }
  db_options_.enable_sql_logging = local.enable_sql_logging();
  // Only the first store of an account may set a corrupt file aside: a clone doing so would pull
  // the file from under the connections of the store that opened it.
  db_options_.recover_from_corruption =
      first_initialization && !testing.skip_db_corruption_recovery();
  db_options_.delete_db_on_corruption = local.delete_db_on_corruption();
  db_options_.ignore_quick_integrity_check_on_corruption =
      testing.ignore_quick_integrity_check_on_corruption();
  db_options_.enable_write_ahead_log = local.enable_write_ahead_log();
  if (local.has_use_exclusive_transactions()) {
    db_options_.use_exclusive_transactions = local.use_exclusive_transactions();
  }
}

void SqliteStoreImpl::Initialize(const options::InitializeOptions& options,
                                 const std::set<plenko::ds::Field>& default_fields,
                                 UsageType usage, LocalDataSourceDelegate* delegate,
                                 Platform* platform, StructuredLogger* structured_logger,
                                 StatusCallback callback) {
  const bool first_initialization = shared_data_->CountInitialization();
  platform_ = platform;
  structured_logger_ = structured_logger;
  schema_group_ = options.schema_group();
  default_fields_ = default_fields;
  options_ = options;
  FillDatabaseOptions(first_initialization);

  initialization_status_ = InitializeInternal(usage, first_initialization);
  const Status status = initialization_status_.status();
  if (!Succeeded(status) || (usage & kMainDatabase) == 0) {
    callback(status);
    return;
  }
  InitializeLocalCounterDatabase(delegate, [this, callback](Status final_status) {
    initialization_status_ = MakeExtendedStatus(final_status);
    callback(final_status);
  });
}

plenko::ds::ExtendedStatus SqliteStoreImpl::InitializeInternal(UsageType usage,
                                                               bool first_initialization) {
  const options::LocalStoreOptions& local = options_.local_store_options();
  if (db_path_.empty()) {
    if (!local.has_db_path()) return MakeExtendedStatus(plenko::ds::INVALID_ARGUMENT);
    db_path_ = local.db_path();
  }
  if (local.create_local_store_directory() && db_path_ != ":memory:") {
    const std::string directory = filesystem::DirName(db_path_);
    OMBREL_LOG(INFO) << "Creating DB directory: " << directory;
    Status status = filesystem::CreateDirRecursively(directory);
    if (status != plenko::ds::SUCCESS && status != plenko::ds::FILE_EXISTS) {
      OMBREL_LOG(ERROR) << "Couldn't create DB directory " << directory << ": "
                        << StatusString(status);
      return MakeExtendedStatus(status);
    }
  }
  if ((usage & kMainDatabase) != 0) {
    main_database_existed_ = filesystem::PathExists(db_path_, true);
    std::unique_ptr<sql::Database> db;
    Status status = InitializeMainDatabase(&db);
    bool delete_data = false;
    if (options_.testing_options().force_data_deletion_on_startup()) {
      delete_data = true;
    } else if (status == plenko::ds::SUCCESS || IsBusy(status)) {
      delete_data = false;
    } else if (status == plenko::ds::UNSUPPORTED_SCHEMA_DOWNGRADE) {
      delete_data = local.delete_data_on_schema_downgrade() || local.delete_data_on_db_open_error();
    } else {
      delete_data = local.delete_data_on_db_open_error();
    }
    // Deleting the files under another instance's open connections would corrupt what it sees;
    // only the first store of the account to initialise may throw the data away.
    if (delete_data && !first_initialization) {
      OMBREL_LOG(ERROR) << "Not deleting the database of an account that is already open";
      delete_data = false;
    }
    if (delete_data) {
      db.reset();
      Status deleted = DeleteSqlite3DBFiles(db_path_);
      if (!Succeeded(deleted)) return MakeExtendedStatus(deleted);
      status = InitializeMainDatabase(&db);
    }
    if (!Succeeded(status)) return MakeExtendedStatus(status);
    db_ = std::move(db);
    prefetched_id_store_ = std::make_unique<PrefetchedCloudIdStore>(
        db_path_ + kPrefetchedIdsSuffix, db_options_, db_full_callback_, db_corrupt_callback_,
        metrics_delegate_, tracer_);
  }
  if ((usage & kQueryDatabase) == 0) return MakeExtendedStatus(plenko::ds::SUCCESS);
  query_db_ = NewDatabase(db_options_, /*with_callbacks=*/true);
  plenko::ds::ExtendedStatus opened = query_db_->Initialize(name_collation_);
  if (!Succeeded(opened.status())) {
    OMBREL_LOG(ERROR) << "Failed to initialize query database";
    return opened;
  }
  return MakeExtendedStatus(plenko::ds::SUCCESS);
}

Status SqliteStoreImpl::InitializeMainDatabase(std::unique_ptr<sql::Database>* out) {
  std::unique_ptr<sql::Database> db = NewDatabase(db_options_, /*with_callbacks=*/true);
  const Status status = db->Initialize(name_collation_).status();
  if (db->reset_after_corruption()) {
    StartTraceByKind(tracer_, FieldEvent::METADATA_DATABASE_CORRUPTION, {}, OMBREL_FROM_HERE);
  }
  if (!Succeeded(status)) {
    OMBREL_LOG(ERROR) << "Failed to initialize main database: " << StatusString(status);
    if (db->reset_after_corruption()) metrics_delegate_->RecordDbCorruptionRecoveryError(status);
    return status;
  }
  const Status set_up = SetUpMainDatabase(db.get());
  if (set_up == plenko::ds::SUCCESS) *out = std::move(db);
  return set_up;
}

Status SqliteStoreImpl::SetUpMainDatabase(sql::Database* db) {
  sql::Transaction txn = db->StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  Status status = MigrateSchema(kCurrentSchemaVersion, options_, platform_, db, tracer_,
                                metrics_delegate_, db_full_callback_, db_corrupt_callback_);
  if (!Succeeded(status)) {
    metrics_delegate_->RecordLocalStoreMigrationError(status);
    return status;
  }
  status = CreateTables(options_, metrics_delegate_, db);
  if (status != plenko::ds::SUCCESS) return status;
  int64_t largest_change_id = -1;
  status = GetLargestChangeIdInternal(&largest_change_id, db);
  if (status != plenko::ds::SUCCESS) return status;
  if (largest_change_id == -1) {
    status = SetLargestChangeIdInternal(0, db);
    if (status != plenko::ds::SUCCESS) return status;
  }
  bool has_cache_type = false;
  std::string ignored;
  if (ReadPropertyInternal(GetGlobalPropertyKeyName(GlobalPropertyKey::CACHE_TYPE), db,
                           &has_cache_type, &ignored) != plenko::ds::SUCCESS ||
      !has_cache_type) {
    status = SetCacheTypeInternal(FENCE_ONLY, shared_data_.get(), db);
    if (status != plenko::ds::SUCCESS) return status;
  }
  status = CreateIndexesInternal(schema_group_, tracer_, db);
  if (status != plenko::ds::SUCCESS) return status;
  status = db->SetBusyTimeout(absl::Milliseconds(100));
  if (status != plenko::ds::SUCCESS) return status;
  CachedCorpusType cache_type = FENCE_ONLY;
  status = GetCacheType(shared_data_.get(), db, metrics_delegate_, &cache_type);
  if (status != plenko::ds::SUCCESS) return status;
  if (cache_type == FULL &&
      db->ExecuteQuery(
          "DELETE FROM item_properties WHERE item_stable_id NOT IN (SELECT stable_id FROM items)",
          "garbage collect properties") != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Could not garbage collect local-only properties";
  }
  if (options_.force_nonblocking_resync()) {
    int64_t change_id = -1;
    GetLargestChangeIdInternal(&change_id, db);
    // The sync side's "force reset" change id: its next fetch runs a full backfill.
    constexpr int64_t kChangeIdForceReset = -2;
    if (change_id != 0 &&
        !Succeeded(SetLargestChangeIdInternal(kChangeIdForceReset, db))) {
      OMBREL_LOG(ERROR) << "Failed to reset largest change ID.";
    }
  }
  if (!txn.Commit()) {
    OMBREL_LOG(ERROR) << "Failed to commit initial transaction.";
    return txn.status();
  }
  return plenko::ds::SUCCESS;
}

void SqliteStoreImpl::InitializeLocalCounterDatabase(LocalDataSourceDelegate* delegate,
                                                     StatusCallback callback) {
  Status status = local_counter_store_.Initialize(db_path_ + kLocalCounterSuffix, db_options_,
                                                  db_full_callback_, db_corrupt_callback_);
  if (status != plenko::ds::SUCCESS) {
    callback(status);
    return;
  }
  // A store created just now holds no ids yet: its new counter keeps the minimum.
  if (!local_counter_store_.needs_recount() || !main_database_existed_) {
    callback(plenko::ds::SUCCESS);
    return;
  }
  RecoverLocalCounter(delegate, std::move(callback));
}

void SqliteStoreImpl::RecoverLocalCounter(LocalDataSourceDelegate* delegate,
                                          StatusCallback callback) {
  // A counter file deleted on its own is no corruption to report.
  if (local_counter_store_.was_corrupt()) {
    OMBREL_LOG(ERROR) << "Local counter db corruption detected, recovering";
    metrics_delegate_->RecordLocalCounterDbCorruption();
  } else {
    OMBREL_LOG(INFO) << "Local counter db has no counter, recounting";
  }
  int64_t max_local = 0;
  Status status = GetMaxLocalCounter(&max_local);
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to fetch maximum local counter from database";
    callback(status);
    return;
  }
  auto raise = [this, max_local, callback](Status status, int64_t max_content_cache_id) {
    if (status != plenko::ds::SUCCESS) {
      callback(status);
      return;
    }
    const int64_t max_counter = std::max(max_local, max_content_cache_id);
    OMBREL_CHECK_WITH_CODE(metrics_delegate_, max_counter >= kMinimumCounterForIncrement,
                           2465564195u);
    status = local_counter_store_.IncreaseValue(max_counter + 1);
    if (status == plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Set local counter to " << max_counter + 1;
    } else {
      OMBREL_LOG(ERROR) << "Failed to update local counter after recovery from database "
                           "corruption: "
                        << StatusString(status);
    }
    callback(status);
  };
  if (delegate == nullptr) {
    // Without a content cache there is no content cache id to stay above.
    raise(plenko::ds::SUCCESS, 0);
    return;
  }
  delegate->GetMaxContentCacheId(raise);
}

Status SqliteStoreImpl::GetMaxLocalCounter(int64_t* out) {
  *out = kMinimumCounterForIncrement;
  if (db_ == nullptr) return plenko::ds::SQLITE_LOCAL_STORE_ERROR;
  // Local items need not be marked in local_stable_ids, so the items and workspaces themselves
  // are counted too: a counter set below any of them would hand out a stable id twice.
  for (const char* sql :
       {"SELECT MAX(stable_id) FROM stable_ids", "SELECT MAX(stable_id) FROM local_stable_ids",
        "SELECT MAX(stable_id) FROM items", "SELECT MAX(stable_id) FROM workspaces"}) {
    sql::SelectStatement select = db_->CreateSelectStatement(sql, "max local counter");
    if (select.status() != plenko::ds::SUCCESS) return select.status();
    sql::QueryResult result = select.Execute(sql);
    if (result.failed()) return result.status();
    if (!result.empty()) *out = std::max(*out, result.begin()->GetInt64(0));
  }
  const auto for_each_entry = [this](LocalPropertyKey key,
                                     const std::function<void(const sql::Row&)>& visit) {
    sql::SelectStatement select = db_->CreateSelectStatement(
        "SELECT value FROM item_properties WHERE key = ?", "content entries");
    if (select.status() != plenko::ds::SUCCESS) return select.status();
    if (!select.BindTextParam(GetLocalPropertyKeyName(key), 1, "key")) return select.status();
    sql::QueryResult result = select.Execute("content entries");
    for (const sql::Row& row : result) visit(row);
    return result.status();
  };
  Status status = for_each_entry(LocalPropertyKey::CONTENT_ENTRY, [out](const sql::Row& row) {
    auto entry = internal::ParseProtoStringFromColumn<LocalContentEntry>(0, row);
    if (entry != nullptr) *out = std::max(*out, entry->id());
  });
  if (status != plenko::ds::SUCCESS) return status;
  return for_each_entry(LocalPropertyKey::INACTIVE_CONTENT_ENTRIES, [out](const sql::Row& row) {
    auto list = internal::ParseProtoStringFromColumn<LocalContentEntryList>(0, row);
    if (list == nullptr) return;
    for (const LocalContentEntry& entry : list->entries()) *out = std::max(*out, entry.id());
  });
}

Status SqliteStoreImpl::SimpleInitForQueryingOnly(const options::InitializeOptions& options,
                                                  Platform* platform) {
  platform_ = platform;
  schema_group_ = options.schema_group();
  options_ = options;
  sql::Database::Options db_options = db_options_;
  db_options.recover_from_corruption = false;
  query_db_ = NewDatabase(db_options, /*with_callbacks=*/false);
  return query_db_->Initialize(name_collation_).status();
}

void SqliteStoreImpl::Shutdown() {
  db_transaction_.reset();
  db_.reset();
  query_db_.reset();
  local_counter_store_.Shutdown();
  if (prefetched_id_store_ != nullptr) prefetched_id_store_->Close();
}

void SqliteStoreImpl::BeginTransaction(std::function<void(Status, int64_t)> callback) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, !db_transaction_, 1484293983u)) {
    OMBREL_LOG(ERROR) << "Only a single transaction can run at a time";
    callback(plenko::ds::SQLITE_LOCAL_STORE_ERROR, 0);
    return;
  }
  if (db_ == nullptr) {
    callback(plenko::ds::SQLITE_LOCAL_STORE_ERROR, 0);
    return;
  }
  db_transaction_ = std::make_unique<sql::Transaction>(db_->StartTransaction());
  const Status status = db_transaction_->status();
  if (status != plenko::ds::SUCCESS) {
    db_transaction_.reset();
    current_transaction_id_ = 0;
    callback(status, 0);
    return;
  }
  current_transaction_id_ = next_transaction_id_++;
  callback(plenko::ds::SUCCESS, current_transaction_id_);
}

Status SqliteStoreImpl::ValidateTransaction(int64_t transaction_id) {
  if (!OMBREL_CHECK_WITH_CODE(metrics_delegate_, transaction_id == current_transaction_id_,
                              2021164858u) ||
      !OMBREL_CHECK_WITH_CODE(metrics_delegate_, db_transaction_, 2626071856u)) {
    return plenko::ds::INVALID_ARGUMENT;
  }
  return plenko::ds::SUCCESS;
}

void SqliteStoreImpl::CommitTransaction(int64_t transaction_id, StatusCallback callback) {
  Status status = ValidateTransaction(transaction_id);
  if (status != plenko::ds::SUCCESS) {
    callback(status);
    return;
  }
  std::unique_ptr<sql::Transaction> txn = std::move(db_transaction_);
  if (!txn->Commit()) {
    // A failed commit is rolled back by the SQLite layer; what the transaction wrote into the
    // shared caches is no longer true.
    status = txn->status();
    shared_data_->ClearRecencyCacheAndCorpusType();
  }
  callback(status);
}

void SqliteStoreImpl::RollbackTransaction(int64_t transaction_id, StatusCallback callback) {
  Status status = ValidateTransaction(transaction_id);
  if (status != plenko::ds::SUCCESS) {
    callback(status);
    return;
  }
  std::unique_ptr<sql::Transaction> txn = std::move(db_transaction_);
  shared_data_->ClearRecencyCacheAndCorpusType();
  callback(txn->Rollback() ? plenko::ds::SUCCESS : txn->status());
}

void SqliteStoreImpl::IncrementLocalCounter(int64_t delta,
                                            std::function<void(Status, int64_t)> callback) {
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, delta >= 0, 1858145667u);
  int64_t value = -1;
  Status status = local_counter_store_.Increment(delta, &value);
  callback(status, status == plenko::ds::SUCCESS ? value : -1);
}

void SqliteStoreImpl::GetAccountSettings(
    std::function<void(Status, const plenko::ds::UserPrefList&)> callback) {
  plenko::ds::UserPrefList settings;
  Status status = ReadMessageProperty(GlobalPropertyKey::ACCOUNT_SETTINGS, db_.get(), &settings);
  callback(status, settings);
}

void SqliteStoreImpl::SetAccountSettings(const plenko::ds::UserPrefList& settings,
                                         StatusCallback callback) {
  callback(WriteMessageProperty(GlobalPropertyKey::ACCOUNT_SETTINGS, settings, db_.get()));
}

void SqliteStoreImpl::GetAccount(std::function<void(Status, const plenko::ds::Account&)> callback) {
  plenko::ds::Account account;
  Status status = ReadMessageProperty(GlobalPropertyKey::ACCOUNT, db_.get(), &account);
  callback(status, account);
}

void SqliteStoreImpl::SetAccount(const plenko::ds::Account& account, StatusCallback callback) {
  callback(WriteMessageProperty(GlobalPropertyKey::ACCOUNT, account, db_.get()));
}

void SqliteStoreImpl::GetAppList(
    std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  plenko::ds::AppSettingsResponse app_list;
  Status status = ReadMessageProperty(GlobalPropertyKey::APP_LIST, db_.get(), &app_list);
  app_list.set_status(status);
  callback(app_list);
}

void SqliteStoreImpl::SetAppList(const plenko::ds::AppSettingsResponse& app_list,
                                 StatusCallback callback) {
  callback(WriteMessageProperty(GlobalPropertyKey::APP_LIST, app_list, db_.get()));
}

void SqliteStoreImpl::SetLargestChangeId(int64_t largest_change_id, StatusCallback callback) {
  callback(SetLargestChangeIdInternal(largest_change_id, db_.get()));
}

void SqliteStoreImpl::GetLargestChangeId(std::function<void(Status, int64_t)> callback) {
  int64_t value = 0;
  Status status = GetLargestChangeIdInternal(&value, db_.get());
  callback(status, status == plenko::ds::SUCCESS ? value : 0);
}

void SqliteStoreImpl::CreateIndexes(StatusCallback callback) {
  callback(CreateIndexesInternal(schema_group_, tracer_, db_.get()));
}

void SqliteStoreImpl::DropIndexes(StatusCallback callback) {
  Trace trace = StartTrace(tracer_, "DropIndexes", {}, OMBREL_FROM_HERE);
  callback(DropIndexesInternal(schema_group_, db_.get()));
}

void SqliteStoreImpl::SetCacheType(CachedCorpusType cache_type, StatusCallback callback) {
  callback(SetCacheTypeInternal(cache_type, shared_data_.get(), db_.get()));
}

void SqliteStoreImpl::GetLocalCorpusSize(std::function<void(Status, int64_t)> callback) {
  if (query_db_ == nullptr) return callback(NoDatabase(), 0);
  sql::SelectStatement select =
      query_db_->CreateSelectStatement("SELECT COUNT(*) FROM items", "corpus size");
  if (select.status() != plenko::ds::SUCCESS) {
    callback(select.status(), 0);
    return;
  }
  sql::QueryResult result = select.Execute("corpus size");
  if (result.failed()) {
    callback(result.status(), 0);
    return;
  }
  // Read as 64 bits: a large account can hold more rows than an int counts.
  callback(plenko::ds::SUCCESS, result.empty() ? 0 : result.begin()->GetInt64(0));
}

}  // namespace internal
}  // namespace ombrel
