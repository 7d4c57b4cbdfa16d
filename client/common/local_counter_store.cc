#include "client/common/local_counter_store.h"

#include <algorithm>
#include <future>
#include <limits>
#include <utility>

#include "client/base/errno_status.h"
#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/base/tracing.h"
#include "client/common/sqlite_select_statement_builder.h"
#include "client/common/sqlite_util.h"

namespace ombrel {

LocalCounterStore::LocalCounterStore(MetricsDelegate* metrics_delegate, Tracer* tracer)
    : metrics_delegate_(metrics_delegate),
      tracer_(tracer),
      thread_("LocalCounterStore_Thread", tracer) {}

LocalCounterStore::~LocalCounterStore() { Shutdown(); }

plenko::ds::Status LocalCounterStore::Initialize(const std::string& path,
                                                 sql::Database::Options options,
                                                 std::function<void()> on_disk_full,
                                                 std::function<void()> on_corruption) {
  std::promise<plenko::ds::Status> done;
  std::future<plenko::ds::Status> result = done.get_future();
  thread_.PostTask(OMBREL_FROM_HERE, [&]() {
    done.set_value(InitializeOnThread(path, options, std::move(on_disk_full),
                                      std::move(on_corruption)));
  });
  plenko::ds::Status status = result.get();
  if (status == plenko::ds::SUCCESS) last_returned_value_ = committed_value_.load();
  return status;
}

plenko::ds::Status LocalCounterStore::InitializeOnThread(const std::string& path,
                                                         sql::Database::Options options,
                                                         std::function<void()> on_disk_full,
                                                         std::function<void()> on_corruption) {
  thread_checker_ = std::make_unique<ThreadChecker>();
  // The counter keeps SQLite's own synchronous setting whatever the item database uses: a value
  // lost in a crash could be handed out again.
  options.synchronous_mode = sql::Database::kSynchronousDefault;
  db_ = std::make_unique<sql::Database>(path, options, std::move(on_disk_full),
                                        std::move(on_corruption), tracer_);
  plenko::ds::Status status = db_->Initialize(nullptr).status();
  if (status != plenko::ds::SUCCESS) {
    OMBREL_LOG(ERROR) << "Failed to initialize local counter database: " << StatusString(status);
    return status;
  }
  sql::Transaction txn = db_->StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  status = db_->ExecuteQuery(kCreateLocalCounterPropertiesTable, "");
  if (status != plenko::ds::SUCCESS) return status;
  int64_t value = 0;
  status = GetValue(&value);
  const bool missing = status == plenko::ds::UNAVAILABLE_RESOURCE;
  if (missing) {
    status = SetValue(kMinimumCounterForIncrement, &txn);
  } else if (status == plenko::ds::SUCCESS) {
    if (!txn.Commit()) return txn.status();
    committed_value_ = value;
  }
  if (status != plenko::ds::SUCCESS) return status;
  // A counter that starts over can hand out ids already in use by the item store.
  was_corrupt_ = db_->reset_after_corruption();
  needs_recount_ = missing || was_corrupt_;
  return plenko::ds::SUCCESS;
}

plenko::ds::Status LocalCounterStore::RunOnCounterThread(
    const Location& location, std::function<plenko::ds::Status()> task) {
  // A stopped thread drops posted tasks; waiting for one would never end.
  if (shut_down_) return plenko::ds::UNAVAILABLE_RESOURCE;
  std::promise<plenko::ds::Status> done;
  std::future<plenko::ds::Status> result = done.get_future();
  thread_.PostTask(location, [&done, &task]() { done.set_value(task()); });
  return result.get();
}

plenko::ds::Status LocalCounterStore::GetValue(int64_t* value) {
  thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  bool found = false;
  plenko::ds::Status status = ReadPropertyRow(
      kLocalCounterProperty, db_.get(), &found,
      [value](const sql::Row& row) { *value = row.GetInt64(0); });
  if (status != plenko::ds::SUCCESS) return status;
  if (!found) return plenko::ds::UNAVAILABLE_RESOURCE;
  OMBREL_CHECK_WITH_CODE(metrics_delegate_, *value >= kMinimumCounterForIncrement, 2108950070u);
  return plenko::ds::SUCCESS;
}

plenko::ds::Status LocalCounterStore::SetValue(int64_t value, sql::Transaction* txn) {
  thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  if (value < kMinimumCounterForIncrement) {
    ReportFailedCheck(metrics_delegate_, 2025448004u, "false", OMBREL_FROM_HERE);
    return plenko::ds::INVALID_LOCAL_COUNTER_MUTATION;
  }
  sql::UpdateStatement insert = db_->CreateUpdateStatement(
      "INSERT OR REPLACE INTO properties (property, value) VALUES ('local_counter',?)", "");
  if (insert.status() != plenko::ds::SUCCESS) return insert.status();
  if (!insert.BindInt64Param(value, 1, "") || !insert.Execute("write local counter")) {
    return insert.status();
  }
  if (!txn->Commit()) return txn->status();
  committed_value_ = value;
  return plenko::ds::SUCCESS;
}

plenko::ds::Status LocalCounterStore::UpdateValue(
    const std::function<plenko::ds::Status(int64_t current, int64_t* next)>& next_value) {
  thread_checker_->AssertCalledOnConstructionThread(OMBREL_FROM_HERE);
  sql::Transaction txn = db_->StartTransaction();
  if (txn.status() != plenko::ds::SUCCESS) return txn.status();
  int64_t current = 0;
  plenko::ds::Status status = GetValue(&current);
  if (status != plenko::ds::SUCCESS) return status;
  int64_t next = 0;
  status = next_value(current, &next);
  if (status != plenko::ds::SUCCESS) return status;
  return SetValue(next, &txn);
}

plenko::ds::Status LocalCounterStore::IncrementInternal(int64_t delta, int64_t* value) {
  Trace trace;
  plenko::ds::Status status = UpdateValue([&](int64_t current, int64_t* next) {
    trace = StartTrace(tracer_, "IncrementInternal",
                       {{"last_returned_value_", absl::StrCat(last_returned_value_.load())},
                        {"committed_value", absl::StrCat(committed_value_.load())},
                        {"current_value", absl::StrCat(current)},
                        {"delta", absl::StrCat(delta)}},
                       OMBREL_FROM_HERE);
    if (current > std::numeric_limits<int64_t>::max() - delta) {
      return plenko::ds::INVALID_LOCAL_COUNTER_MUTATION;
    }
    *next = current + delta;
    return plenko::ds::SUCCESS;
  });
  if (status == plenko::ds::SUCCESS && value != nullptr) *value = committed_value_.load();
  return status;
}

plenko::ds::Status LocalCounterStore::IncreaseValueInternal(int64_t value) {
  int64_t new_value = 0;
  plenko::ds::Status status = UpdateValue([&](int64_t current, int64_t* next) {
    new_value = *next = std::max(current + 1, value);
    return plenko::ds::SUCCESS;
  });
  if (status != plenko::ds::SUCCESS) return status;
  last_returned_value_ = new_value;
  return plenko::ds::SUCCESS;
}

void LocalCounterStore::Refill() {
  if (committed_value_.load() - last_returned_value_.load() >= kCounterReservation) return;
  IncrementInternal(kCounterReservation, nullptr);
}

plenko::ds::Status LocalCounterStore::Increment(int64_t delta, int64_t* value) {
  if (delta < 0) {
    ReportFailedCheck(metrics_delegate_, 4121596566u, "false", OMBREL_FROM_HERE);
    return plenko::ds::INVALID_LOCAL_COUNTER_MUTATION;
  }
  if (delta == 0) {
    *value = last_returned_value_.load();
    return plenko::ds::SUCCESS;
  }
  // Room for the request and a new reservation above the stored value.
  if (committed_value_.load() > std::numeric_limits<int64_t>::max() - delta - kCounterReservation) {
    return plenko::ds::INVALID_LOCAL_COUNTER_MUTATION;
  }
  OMBREL_CHECK_WITH_CODE(metrics_delegate_,
                         last_returned_value_.load() <= committed_value_.load(), 2129895436u);
  if (last_returned_value_.load() + delta < committed_value_.load()) {
    *value = last_returned_value_.fetch_add(delta) + delta;
    if (committed_value_.load() - *value < kCounterReservation && !shut_down_) {
      thread_.PostTask(OMBREL_FROM_HERE, [this] { Refill(); });
    }
    return plenko::ds::SUCCESS;
  }
  int64_t reserved = 0;
  plenko::ds::Status status = RunOnCounterThread(OMBREL_FROM_HERE, [this, delta, &reserved] {
    if (last_returned_value_.load() + delta < committed_value_.load()) {
      reserved = last_returned_value_.load() + delta;  // a refill ran meanwhile
      return plenko::ds::SUCCESS;
    }
    plenko::ds::Status result = IncrementInternal(delta + kCounterReservation, &reserved);
    if (result == plenko::ds::SUCCESS) reserved -= kCounterReservation;
    return result;
  });
  if (status != plenko::ds::SUCCESS) return status;
  last_returned_value_ = reserved;
  *value = reserved;
  return plenko::ds::SUCCESS;
}

plenko::ds::Status LocalCounterStore::IncreaseValue(int64_t value) {
  return RunOnCounterThread(OMBREL_FROM_HERE, [this, value] { return IncreaseValueInternal(value); });
}

void LocalCounterStore::Shutdown() {
  if (shut_down_) return;
  thread_.SetOnExitCallback([this] { db_.reset(); });
  thread_.Stop();
  shut_down_ = true;
}

}  // namespace ombrel
