// The SQLite item store: the implementation of LocalDataSource that actually reads and writes the
// item database. One store serves one sync-library instance; its files are the main database at
// the configured path, "<path>_local_counter" and "<path>_prefetched_ids", each with SQLite's
// "-journal", "-wal" and "-shm" companions.
//
//   auto store = ombrel::CreateSqliteLocalStore(path, tracer, nullptr, metrics_delegate);
//   store->Initialize(options, fields, LocalDataSource::UsageType(3), delegate, platform,
//                     logger, [](plenko::ds::Status status) { ... });
//
// Threading: a store has no lock and no thread of its own: it runs every operation synchronously
// on the calling thread and is used by one thread at a time. Its clones may run on other threads;
// they share only the files and LocalStoreSharedData.

#ifndef CLIENT_COMMON_SQLITE_LOCAL_STORE_H_
#define CLIENT_COMMON_SQLITE_LOCAL_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/common/local_data_source.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sqlite_api.h"

namespace ombrel {

class SqliteLocalStore : public LocalDataSource {
 public:
  // The final status of the last Initialize; no code before the first one.
  virtual plenko::ds::ExtendedStatus GetInitializationStatus() = 0;
  // Handed to every database opened afterwards; set them before Initialize.
  virtual void SetDbFullCallback(std::function<void()> callback) = 0;
  virtual void SetDbCorruptCallback(std::function<void()> callback) = 0;
  // Whether a queued operation still has content waiting in the local content cache.
  virtual plenko::ds::Status HasPendingContentUploads(bool* pending) = 0;
  virtual plenko::ds::Status GetOperationCount(int64_t* count) = 0;
  // Opens only the read connection, for a short-lived store that answers one question.
  virtual plenko::ds::Status SimpleInitForQueryingOnly(const options::InitializeOptions& options,
                                                       Platform* platform) = 0;
  // The largest local number in use in the main database (at least 100).
  virtual plenko::ds::Status GetMaxLocalCounter(int64_t* out) = 0;
};

// A new, unopened store for `db_path` (may be empty: Initialize then takes the options' path; or
// ":memory:"). `tracer`, `name_collation` and `metrics_delegate` may be null; the pointers are
// not owned and must outlive the store and its clones.
std::unique_ptr<SqliteLocalStore> CreateSqliteLocalStore(
    const std::string& db_path, Tracer* tracer, sql::Database::CollationFunction name_collation,
    MetricsDelegate* metrics_delegate);

}  // namespace ombrel

#endif  // CLIENT_COMMON_SQLITE_LOCAL_STORE_H_
