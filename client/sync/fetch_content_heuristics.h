// The settings and clock that the content fetches consult when they decide whether a running
// download is worth cancelling. The engine owns one, hands it to every task through the task
// context and sets its cancel multiplier from the start-up options; the fetch flows read it.
//
// Threading: used on the sync engine's executor only.

#ifndef CLIENT_SYNC_FETCH_CONTENT_HEURISTICS_H_
#define CLIENT_SYNC_FETCH_CONTENT_HEURISTICS_H_

#include "client/base/clock.h"

namespace ombrel {

class MetricsDelegate;

namespace sync {

class FetchContentHeuristics {
 public:
  // `clock` and `metrics_delegate` (may be null) are not owned and must outlive the heuristics.
  FetchContentHeuristics(const Clock* clock, MetricsDelegate* metrics_delegate)
      : clock_(clock), metrics_delegate_(metrics_delegate) {}

  const Clock* clock() const { return clock_; }
  MetricsDelegate* metrics_delegate() const { return metrics_delegate_; }
  // Scales how many bytes a download may bring before it may be cancelled; 1 until set.
  float cancel_multiplier() const { return cancel_multiplier_; }
  void set_cancel_multiplier(float multiplier) { cancel_multiplier_ = multiplier; }

 private:
  const Clock* const clock_;
  MetricsDelegate* const metrics_delegate_;
  float cancel_multiplier_ = 1;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_FETCH_CONTENT_HEURISTICS_H_
