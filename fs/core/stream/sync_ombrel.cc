#include "fs/core/stream/sync_ombrel.h"

#include <atomic>
#include <vector>

#include "client/base/logging.h"

namespace ombrel::fs {
namespace {

// The meeting point of a read and its answer. Whoever moves `phase` away from kWaiting first
// decides: the answer (kAnswered, the result is then complete) or the reader giving up
// (kAbandoned, the result is never read). The answer writes the result before its move, so a
// reader that sees kAnswered sees the whole result.
struct PendingRead {
  enum Phase { kWaiting, kAnswered, kAbandoned };
  std::atomic<int> phase{kWaiting};
  plenko::ds::Status status = plenko::ds::UNKNOWN_STATUS;
  plenko::ds::Item item;
};

}  // namespace

plenko::ds::Status SyncOmbrel::GetItemByStableId(StableId id, plenko::ds::Item* item) {
  plenko::ds::PlenkoFSQuery query;
  query.set_item_stable_id(id);
  auto read = std::make_shared<PendingRead>();
  ombrel_->RunLocalFSQuery(
      query, [read](plenko::ds::Status status, const std::vector<plenko::ds::Item>& items) {
        if (read->phase.load(std::memory_order_acquire) != PendingRead::kWaiting) return;
        read->status = status;
        if (status == plenko::ds::SUCCESS && items.empty()) {
          read->status = plenko::ds::UNAVAILABLE_RESOURCE;
        } else if (status == plenko::ds::SUCCESS) {
          read->item = items.front();
        }
        int waiting = PendingRead::kWaiting;
        read->phase.compare_exchange_strong(waiting, PendingRead::kAnswered,
                                            std::memory_order_acq_rel);
      });
  int waiting = PendingRead::kWaiting;
  if (read->phase.compare_exchange_strong(waiting, PendingRead::kAbandoned,
                                          std::memory_order_acq_rel)) {
    OMBREL_LOG(ERROR) << "The local store did not answer the read of " << FormatStableId(id)
                      << " at once; not waiting for it on the loop.";
    return plenko::ds::TEMPORARILY_UNAVAILABLE;
  }
  if (read->status == plenko::ds::SUCCESS) *item = std::move(read->item);
  return read->status;
}

}  // namespace ombrel::fs
