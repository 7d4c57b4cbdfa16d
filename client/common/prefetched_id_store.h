// Cloud ids fetched from the service ahead of need, kept per kind (files, shortcuts) until an
// item created here takes one. Every id ever stored is also remembered, so an id that the service
// hands out a second time is never given to a second item. The ids live in a small database of
// their own beside the item database ("<item db>_prefetched_ids"), opened on first use; a corrupt
// file is deleted and started afresh (prefetched ids can always be fetched again).
//
// Threading: used on the owning item store's thread only.

#ifndef CLIENT_COMMON_PREFETCHED_ID_STORE_H_
#define CLIENT_COMMON_PREFETCHED_ID_STORE_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "client/common/metrics_delegate.h"
#include "client/common/sqlite_api.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class PrefetchedCloudIdStore {
 public:
  // Opens nothing. `metrics_delegate` (not owned) must outlive the store; `tracer` may be null.
  PrefetchedCloudIdStore(std::string path, sql::Database::Options options,
                         std::function<void()> on_disk_full, std::function<void()> on_corruption,
                         MetricsDelegate* metrics_delegate, Tracer* tracer);
  ~PrefetchedCloudIdStore();
  PrefetchedCloudIdStore(const PrefetchedCloudIdStore&) = delete;
  PrefetchedCloudIdStore& operator=(const PrefetchedCloudIdStore&) = delete;

  // Opens and prepares the database unless it is open; a failed open is retried next time.
  plenko::ds::Status MaybeInitialize();

  // Stores a batch in one transaction. Ids stored before (even if taken or cleared from the
  // waiting list since) are skipped, each with an event; any other failure stores nothing.
  plenko::ds::Status StorePrefetchedIds(const absl::flat_hash_set<std::string>& ids,
                                        plenko::ds::GenerateIdsRequest::Type type);

  // Removes and returns up to `limit` ids of `type`, smallest first (a negative limit takes all).
  // On failure no id is removed and the response carries none. Never null.
  std::unique_ptr<plenko::ds::GenerateIdsResponse> TakePrefetchedIds(
      const plenko::ds::GenerateIdsRequest& request);

  // Forgets every id, the history included.
  plenko::ds::Status ClearPrefetchedIds();

  // Closes the database; the next operation opens it again.
  void Close() { db_.reset(); }

 private:
  std::string path_;
  sql::Database::Options options_;
  std::function<void()> on_disk_full_;
  std::function<void()> on_corruption_;
  MetricsDelegate* metrics_delegate_;
  Tracer* tracer_;
  std::unique_ptr<sql::Database> db_;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_PREFETCHED_ID_STORE_H_
