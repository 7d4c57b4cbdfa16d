#include "client/sync/fetch_content_heuristics.h"

#include <algorithm>
#include <deque>
#include <functional>

#include "client/base/logging.h"
#include "client/common/metrics_delegate.h"

namespace ombrel {
namespace sync {

namespace {

constexpr absl::Duration kMonitorWindow = absl::Seconds(10);
constexpr size_t kMaxLatencySamples = 100;
constexpr absl::Duration kMaxFirstByteLatency = absl::Seconds(60);
constexpr int64_t kMaxBytesPerMsec = int64_t{1} << 40;
constexpr int64_t kAverageCountScale = 100;

// Codes of the heuristics' failed checks; never reuse or renumber one.
enum HeuristicsCheckCode : uint32_t {
  kCheckStartTimeForward = 0x5E160201,
  kCheckStopTimeForward = 0x5E160202,
  kCheckChunkTimeForward = 0x5E160203,
  kCheckEmptyBandwidthTotal = 0x5E160204,
  kCheckBandwidthTotalNotNegative = 0x5E160205,
  kCheckBandwidthBelowCap = 0x5E160206,
  kCheckClearedBandwidthTotal = 0x5E160207,
  kCheckEmptyLatencyTotal = 0x5E160208,
  kCheckLatencyTotalNotNegative = 0x5E160209,
  kCheckAverageLatencyBelowCap = 0x5E16020A,
  kCheckClearedCountIntegral = 0x5E16020B,
};

struct TimedEntry {
  absl::Duration time;
  int64_t value = 0;
};

constexpr const char* kWindowReset = "Time moved backwards; resetting sliding window history.";

}  // namespace

// The entries of the last `window`, oldest first, aged by the clock at each UpdateTime.
class FetchContentHeuristics::SlidingWindow {
 public:
  using OnExpire = std::function<void(const TimedEntry&)>;

  SlidingWindow(absl::Duration window, std::function<absl::Duration()> clock, OnExpire on_expire)
      : window_(window),
        clock_(std::move(clock)),
        on_expire_(std::move(on_expire)),
        created_(clock_()),
        last_update_(created_) {}

  void UpdateTime() {
    const absl::Duration now = clock_();
    if (now == last_update_) return;
    if (now > last_update_) {
      last_update_ = now;
      const absl::Duration cutoff = now - window_;
      while (!entries_.empty() && entries_.front().time < cutoff) PopFront();
      return;
    }
    OMBREL_LOG(INFO) << kWindowReset;
    RemoveAll();
  }

  // Empties the window through the expiry callback and restarts it at the clock's reading.
  void RemoveAll() {
    while (!entries_.empty()) PopFront();
    last_update_ = clock_();
  }

  // Appends an entry at the last update's time; callers run UpdateTime first.
  void AddEntry(int64_t value) { entries_.push_back(TimedEntry{last_update_, value}); }

  const std::deque<TimedEntry>& entries() const { return entries_; }
  absl::Duration window() const { return window_; }
  absl::Duration created() const { return created_; }
  absl::Duration last_update() const { return last_update_; }

 private:
  void PopFront() {
    const TimedEntry removed = entries_.front();
    entries_.pop_front();
    if (on_expire_) on_expire_(removed);
  }

  const absl::Duration window_;
  const std::function<absl::Duration()> clock_;
  const OnExpire on_expire_;
  const absl::Duration created_;
  std::deque<TimedEntry> entries_;
  absl::Duration last_update_;
};

// Received bytes per millisecond over the window, from a running total.
class FetchContentHeuristics::BandwidthMonitor {
 public:
  BandwidthMonitor(std::function<absl::Duration()> clock, MetricsDelegate* metrics)
      : metrics_(metrics),
        window_(kMonitorWindow, std::move(clock),
                [this](const TimedEntry& entry) { total_bytes_ -= entry.value; }) {}

  void RecordChunk(int64_t bytes) {
    window_.UpdateTime();
    window_.AddEntry(bytes);
    total_bytes_ += bytes;
  }

  int64_t GetBytesPerMSecond() {
    window_.UpdateTime();
    if (window_.entries().empty()) {
      OMBREL_CHECK_WITH_CODE(metrics_, total_bytes_ == 0, kCheckEmptyBandwidthTotal);
      return 0;
    }
    const absl::Duration span =
        std::max(window_.last_update() - window_.entries().front().time, absl::Milliseconds(1));
    OMBREL_CHECK_WITH_CODE(metrics_, total_bytes_ >= 0, kCheckBandwidthTotalNotNegative);
    const double rate_double =
        static_cast<double>(total_bytes_) / absl::ToDoubleMilliseconds(span);
    const int64_t bytes_per_msec = rate_double >= static_cast<double>(kMaxBytesPerMsec)
                                       ? kMaxBytesPerMsec
                                       : static_cast<int64_t>(rate_double);
    OMBREL_CHECK_WITH_CODE(metrics_, bytes_per_msec < kMaxBytesPerMsec, kCheckBandwidthBelowCap);
    return std::min(bytes_per_msec, kMaxBytesPerMsec);
  }

  void Clear() {
    window_.RemoveAll();
    OMBREL_CHECK_WITH_CODE(metrics_, total_bytes_ == 0, kCheckClearedBandwidthTotal);
  }

 private:
  MetricsDelegate* const metrics_;
  int64_t total_bytes_ = 0;
  SlidingWindow window_;
};

// The mean of the last first-byte latencies, from a running total.
class FetchContentHeuristics::LatencyMonitor {
 public:
  explicit LatencyMonitor(MetricsDelegate* metrics) : metrics_(metrics) {}

  void RecordLatency(absl::Duration latency) {
    if (latency < absl::ZeroDuration()) {
      OMBREL_LOG(INFO) << kWindowReset;
      Clear();
      return;
    }
    latency = std::min(latency, kMaxFirstByteLatency);
    samples_.push_back(latency);
    total_latency_ += latency;
    if (samples_.size() > kMaxLatencySamples) {
      total_latency_ -= samples_.front();
      samples_.pop_front();
    }
  }

  absl::Duration GetAverageLatency() {
    if (samples_.empty()) {
      OMBREL_CHECK_WITH_CODE(metrics_, total_latency_ == absl::ZeroDuration(),
                             kCheckEmptyLatencyTotal);
      return absl::ZeroDuration();
    }
    OMBREL_CHECK_WITH_CODE(metrics_, total_latency_ >= absl::ZeroDuration(),
                           kCheckLatencyTotalNotNegative);
    const absl::Duration average = total_latency_ / static_cast<int64_t>(samples_.size());
    OMBREL_CHECK_WITH_CODE(metrics_, average <= kMaxFirstByteLatency,
                           kCheckAverageLatencyBelowCap);
    return average;
  }

  void Clear() {
    samples_.clear();
    total_latency_ = absl::ZeroDuration();
  }

 private:
  MetricsDelegate* const metrics_;
  absl::Duration total_latency_ = absl::ZeroDuration();
  std::deque<absl::Duration> samples_;
};

// The time-weighted mean of the number of running downloads over the window. The integral over
// consecutive held entries is kept as a running sum, so a query never walks the entries.
class FetchContentHeuristics::DownloadCountMonitor {
 public:
  DownloadCountMonitor(std::function<absl::Duration()> clock, MetricsDelegate* metrics)
      : metrics_(metrics),
        window_(kMonitorWindow, std::move(clock),
                [this](const TimedEntry& removed) { OnExpire(removed); }) {}

  void RecordDownloadCount(int64_t count) {
    window_.UpdateTime();
    if (!window_.entries().empty()) {
      const TimedEntry& newest = window_.entries().back();
      intermediate_integral_ += (window_.last_update() - newest.time) * newest.value;
    }
    window_.AddEntry(count);
  }

  // `scale` times the mean count, truncated toward zero.
  int64_t GetAverageDownloadCount(int64_t scale) {
    window_.UpdateTime();
    const std::deque<TimedEntry>& entries = window_.entries();
    if (entries.empty()) return scale * last_count_;
    const absl::Duration last_update = window_.last_update();
    const absl::Duration span = std::min(last_update - window_.created(), window_.window());
    if (span == absl::ZeroDuration()) return scale * entries.back().value;
    const absl::Duration start = std::max(last_update - window_.window(), window_.created());
    const absl::Duration area = ((entries.front().time - start) * last_count_ +
                                 intermediate_integral_ +
                                 (last_update - entries.back().time) * entries.back().value) *
                                scale;
    absl::Duration remainder;
    return absl::IDivDuration(area, span, &remainder);
  }

  void Clear() {
    window_.RemoveAll();
    OMBREL_CHECK_WITH_CODE(metrics_, intermediate_integral_ == absl::ZeroDuration(),
                           kCheckClearedCountIntegral);
    last_count_ = 0;
  }

 private:
  void OnExpire(const TimedEntry& removed) {
    last_count_ = removed.value;
    if (window_.entries().empty()) return;
    intermediate_integral_ -= (window_.entries().front().time - removed.time) * removed.value;
  }

  MetricsDelegate* const metrics_;
  int64_t last_count_ = 0;
  absl::Duration intermediate_integral_ = absl::ZeroDuration();
  SlidingWindow window_;
};

FetchContentHeuristics::FetchContentHeuristics(const Clock* clock,
                                               MetricsDelegate* metrics_delegate)
    : clock_(clock), metrics_delegate_(metrics_delegate) {
  auto now = [this] { return Now(); };
  bandwidth_ = std::make_unique<BandwidthMonitor>(now, metrics_delegate_);
  latency_ = std::make_unique<LatencyMonitor>(metrics_delegate_);
  download_count_ = std::make_unique<DownloadCountMonitor>(now, metrics_delegate_);
}

FetchContentHeuristics::~FetchContentHeuristics() = default;

absl::Duration FetchContentHeuristics::Now() const {
  return absl::Nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               clock_->SteadyNow().time_since_epoch())
                               .count());
}

bool FetchContentHeuristics::ResetIfTimeMovedBackwards(absl::Duration now, uint32_t check_code) {
  if (OMBREL_CHECK_WITH_CODE(metrics_delegate_, now >= last_update_, check_code)) return false;
  OMBREL_LOG(ERROR) << "Time moved backwards; resetting download heuristics.";
  Reset();
  return true;
}

DownloadId FetchContentHeuristics::StartDownloadContent() {
  const absl::Duration now = Now();
  ResetIfTimeMovedBackwards(now, kCheckStartTimeForward);
  last_update_ = now;
  const DownloadId id{++next_download_id_};
  downloads_.try_emplace(id, DownloadStats{now, 0, 0});
  download_count_->RecordDownloadCount(static_cast<int64_t>(downloads_.size()));
  return id;
}

void FetchContentHeuristics::StopDownloadContent(DownloadId id) {
  const absl::Duration now = Now();
  if (ResetIfTimeMovedBackwards(now, kCheckStopTimeForward)) {
    last_update_ = now;
    return;
  }
  downloads_.erase(id);
  download_count_->RecordDownloadCount(static_cast<int64_t>(downloads_.size()));
}

void FetchContentHeuristics::OnChunkReceived(DownloadId id, const Buffer& chunk,
                                             bool requests_waiting) {
  const absl::Duration now = Now();
  const bool reset = ResetIfTimeMovedBackwards(now, kCheckChunkTimeForward);
  last_update_ = now;
  if (reset) return;
  auto it = downloads_.find(id);
  if (it == downloads_.end()) {
    OMBREL_LOG(ERROR) << "Download progressed while not registered.";
    return;
  }
  const int64_t size = static_cast<int64_t>(chunk.size());
  bandwidth_->RecordChunk(size);
  DownloadStats& stats = it->second;
  if (stats.bytes_received == 0) latency_->RecordLatency(now - stats.start_time);
  stats.bytes_received += size;
  if (requests_waiting) stats.bytes_received_when_needed = stats.bytes_received;
}

double FetchContentHeuristics::BandwidthDelayProduct() {
  const double latency_ms = absl::ToDoubleMilliseconds(latency_->GetAverageLatency());
  const double product = latency_ms * static_cast<double>(bandwidth_->GetBytesPerMSecond());
  const int64_t count =
      std::max(download_count_->GetAverageDownloadCount(kAverageCountScale), kAverageCountScale);
  return product * static_cast<double>(kAverageCountScale) / static_cast<double>(count);
}

int64_t FetchContentHeuristics::GetLatencyBytes() {
  return static_cast<int64_t>(BandwidthDelayProduct());
}

int64_t FetchContentHeuristics::GetMaxBytesToDownloadBeforeCancel(DownloadId id) {
  auto it = downloads_.find(id);
  if (it == downloads_.end()) {
    OMBREL_LOG(ERROR) << "Download info requested while not registered.";
    return 0;
  }
  int64_t product = static_cast<int64_t>(BandwidthDelayProduct());
  if (product <= 0) product = 1;
  // Single precision on purpose: the allowance is computed as the fetches have always computed
  // it, odd bytes lost above 2^24 included.
  const float needed = static_cast<float>(it->second.bytes_received_when_needed);
  const float allowance = static_cast<float>(product) * cancel_multiplier_;
  const float total = needed + allowance;
  return static_cast<int64_t>(total);
}

void FetchContentHeuristics::Reset() {
  bandwidth_->Clear();
  latency_->Clear();
  download_count_->Clear();
  downloads_.clear();
}

}  // namespace sync
}  // namespace ombrel
