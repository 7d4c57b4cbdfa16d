// A metrics delegate for tests that records what the sync library reports to it: failed checks,
// the local store's inconsistencies and pin failures, pin counts, create-and-trash intervals and
// parent-merge outcomes. Tests only.
//
// Threading: the library may report from any thread; every record is taken under `mu`. Tests read
// the fields after waiting for the work that reports (the wait orders the accesses), or through the
// locked helpers while work may still run.

#ifndef CLIENT_COMMON_RECORDING_METRICS_DELEGATE_FOR_TEST_H_
#define CLIENT_COMMON_RECORDING_METRICS_DELEGATE_FOR_TEST_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "client/common/metrics_delegate.h"

namespace ombrel {

class RecordingMetricsDelegate : public MetricsDelegate {
 public:
  void RecordCommitTaskError(int status) override {
    absl::MutexLock lock(&mu);
    commit_task_errors.push_back(status);
  }
  void RecordCloseTaskError(int status) override {
    absl::MutexLock lock(&mu);
    close_task_errors.push_back(status);
  }
  void RecordMergeTaskError(int status) override {
    absl::MutexLock lock(&mu);
    merge_task_errors.push_back(status);
  }
  void ReportRevertFlowError(int status) override {
    absl::MutexLock lock(&mu);
    revert_flow_errors.push_back(status);
  }
  void RecordMergeFlowError(int status) override {
    absl::MutexLock lock(&mu);
    merge_flow_errors.push_back(status);
  }
  void RecordCreateMultiparentingRefused() override { AddRefusal("create multiparenting"); }
  void RecordMyPlenkoMultiparentingRefused() override { AddRefusal("my plenko multiparenting"); }
  void RecordTeamPlenkoMultiparentingRefused() override {
    AddRefusal("team plenko multiparenting");
  }
  void RecordOrphanMyPlenkoParentRefused() override { AddRefusal("orphan my plenko parent"); }
  void AddRefusal(const char* refusal) {
    absl::MutexLock lock(&mu);
    refusals.push_back(refusal);
  }
  void ReportFailedCheck(uint32_t code) override {
    absl::MutexLock lock(&mu);
    failed_checks.push_back(code);
  }
  void MarkLocalStateInconsistent() override {
    absl::MutexLock lock(&mu);
    ++inconsistent;
  }
  void ReportPinUpdateFailure(int status) override {
    absl::MutexLock lock(&mu);
    pin_failures.push_back(status);
  }
  void RecordItemPinned(bool pinned) override {
    absl::MutexLock lock(&mu);
    items_pinned.push_back(pinned);
  }
  void RecordFolderPinnedItemCount(bool pinned, int64_t count) override {
    absl::MutexLock lock(&mu);
    folder_counts.emplace_back(pinned, count);
  }
  void RecordFolderPinnedHostedDocumentCount(bool pinned, int64_t count) override {
    absl::MutexLock lock(&mu);
    folder_hosted_counts.emplace_back(pinned, count);
  }
  void RecordCreateTrashInterval(int64_t milliseconds) override {
    absl::MutexLock lock(&mu);
    create_trash_intervals.push_back(milliseconds);
  }
  void RecordMultiParentMergeTrimmed(int32_t source) override {
    absl::MutexLock lock(&mu);
    parent_merges_trimmed.push_back(source);
  }
  void RecordMultiParentMergeKept(int32_t source) override {
    absl::MutexLock lock(&mu);
    parent_merges_kept.push_back(source);
  }

  void RecordSwapSourceDownloadFailure(int status) override {
    absl::MutexLock lock(&mu);
    swap_source_download_failures.push_back(status);
  }
  void RecordLostAndFoundCopyFailure(int status) override {
    absl::MutexLock lock(&mu);
    lost_and_found_copy_failures.push_back(status);
  }
  void RecordCannotAddParentRevert(int failed_try_count) override {
    absl::MutexLock lock(&mu);
    cannot_add_parent_reverts.push_back(failed_try_count);
  }
  void ReportSubscriptionTaskFailure(int status) override {
    absl::MutexLock lock(&mu);
    subscription_failures.push_back(status);
  }
  void RecordContentDownloadFailed(int status) override {
    absl::MutexLock lock(&mu);
    content_download_failures.push_back(status);
  }
  void RecordContentDownloadQueriesReissued(int64_t count) override {
    absl::MutexLock lock(&mu);
    reissued_download_queries.push_back(count);
  }
  void RecordContentDownloadCountOnClose(int64_t count) override {
    absl::MutexLock lock(&mu);
    download_counts_on_close.push_back(count);
  }
  void RecordItemsToResubscribeCount(int64_t count) override {
    absl::MutexLock lock(&mu);
    resubscribe_counts.push_back(count);
  }
  void RecordCapabilityPropagationError(int status) override {
    absl::MutexLock lock(&mu);
    capability_propagation_errors.push_back(status);
  }
  bool HasFailedCheck(uint32_t code) {
    absl::MutexLock lock(&mu);
    return std::find(failed_checks.begin(), failed_checks.end(), code) != failed_checks.end();
  }
  size_t failed_check_count() {
    absl::MutexLock lock(&mu);
    return failed_checks.size();
  }

  absl::Mutex mu;
  std::vector<uint32_t> failed_checks;
  std::vector<std::string> refusals;
  int inconsistent = 0;
  std::vector<int> pin_failures;
  std::vector<int> commit_task_errors;
  std::vector<int> close_task_errors;
  std::vector<int> merge_task_errors;
  std::vector<int> revert_flow_errors;
  std::vector<int> merge_flow_errors;
  std::vector<bool> items_pinned;
  std::vector<std::pair<bool, int64_t>> folder_counts;
  std::vector<std::pair<bool, int64_t>> folder_hosted_counts;
  std::vector<int64_t> create_trash_intervals;
  std::vector<int32_t> parent_merges_trimmed;
  std::vector<int32_t> parent_merges_kept;
  std::vector<int> subscription_failures;
  std::vector<int> swap_source_download_failures;
  std::vector<int> lost_and_found_copy_failures;
  std::vector<int> cannot_add_parent_reverts;
  std::vector<int> content_download_failures;
  std::vector<int64_t> reissued_download_queries;
  std::vector<int64_t> download_counts_on_close;
  std::vector<int64_t> resubscribe_counts;
  std::vector<int> capability_propagation_errors;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_RECORDING_METRICS_DELEGATE_FOR_TEST_H_
