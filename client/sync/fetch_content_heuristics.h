// How content downloads behave on the current network, measured so that the content fetches can
// size and stop their downloads. Three rolling measurements are kept: the bytes received per
// millisecond over the last 10 seconds, the mean first-byte latency of the last 100 downloads and
// the time-weighted mean number of downloads running at once over the last 10 seconds. From them
// come two byte counts: the latency bytes (what one download receives during one mean first-byte
// latency) and, per download, how many bytes it may bring before it may be cancelled once nobody
// waits for it. The engine owns one instance and sets its cancel multiplier from the start-up
// options; the history lives in memory only.
//
// A clock that runs backwards drops every measurement and registration; download ids keep
// counting and are never reused.
//
// Threading: used on the sync engine's executor only (and in the execution contexts of its pool).

#ifndef CLIENT_SYNC_FETCH_CONTENT_HEURISTICS_H_
#define CLIENT_SYNC_FETCH_CONTENT_HEURISTICS_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "client/base/buffer.h"
#include "client/base/clock.h"

namespace ombrel {

class MetricsDelegate;

namespace sync {

// One running download, as the heuristics know it.
struct DownloadId {
  int64_t value = 0;

  bool operator==(const DownloadId& other) const { return value == other.value; }
  template <typename H>
  friend H AbslHashValue(H state, const DownloadId& id) {
    return H::combine(std::move(state), id.value);
  }
};

class FetchContentHeuristics {
 public:
  // `clock` and `metrics_delegate` (may be null) are not owned and must outlive the heuristics.
  FetchContentHeuristics(const Clock* clock, MetricsDelegate* metrics_delegate);
  ~FetchContentHeuristics();
  FetchContentHeuristics(const FetchContentHeuristics&) = delete;
  FetchContentHeuristics& operator=(const FetchContentHeuristics&) = delete;

  const Clock* clock() const { return clock_; }
  MetricsDelegate* metrics_delegate() const { return metrics_delegate_; }
  // Scales how many bytes a download may bring before it may be cancelled; 1 until set.
  float cancel_multiplier() const { return cancel_multiplier_; }
  void set_cancel_multiplier(float multiplier) { cancel_multiplier_ = multiplier; }

  // Registers a new download; its id is one above the last one handed out.
  DownloadId StartDownloadContent();
  // Unregisters the download; an unknown id is ignored.
  void StopDownloadContent(DownloadId id);
  // Records a chunk of the download (only its size counts). `requests_waiting` is true while the
  // caller still has requests waiting for this download's bytes.
  void OnChunkReceived(DownloadId id, const Buffer& chunk, bool requests_waiting);
  // The bytes after which the download may be cancelled once nobody waits for it: what it had
  // received when last needed plus the latency bytes (at least 1) times the multiplier, summed in
  // single precision. 0 for an unknown id.
  int64_t GetMaxBytesToDownloadBeforeCancel(DownloadId id);
  // The bytes one download receives during one mean first-byte latency, at the mean number of
  // downloads running at once (at least one); 0 without history.
  int64_t GetLatencyBytes();
  // Drops every measurement and registration.
  void Reset();

 private:
  class SlidingWindow;
  class BandwidthMonitor;
  class LatencyMonitor;
  class DownloadCountMonitor;

  struct DownloadStats {
    absl::Duration start_time;
    int64_t bytes_received = 0;
    int64_t bytes_received_when_needed = 0;
  };

  absl::Duration Now() const;
  // Resets the history when the clock went back since the last registry call; true when it did.
  bool ResetIfTimeMovedBackwards(absl::Duration now, uint32_t check_code);
  double BandwidthDelayProduct();

  const Clock* const clock_;
  MetricsDelegate* const metrics_delegate_;
  float cancel_multiplier_ = 1;
  absl::flat_hash_map<DownloadId, DownloadStats> downloads_;
  int64_t next_download_id_ = 0;
  // Steady time since the clock's epoch; starts at the smallest time.
  absl::Duration last_update_ = -absl::InfiniteDuration();
  std::unique_ptr<BandwidthMonitor> bandwidth_;
  std::unique_ptr<LatencyMonitor> latency_;
  std::unique_ptr<DownloadCountMonitor> download_count_;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_CONTENT_HEURISTICS_H_
