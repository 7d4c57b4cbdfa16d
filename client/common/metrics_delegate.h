// The sync library's metrics callback interface, implemented by the application. The base class
// does nothing, which is what a store uses when its owner passes no delegate.
//
// Threading: called on whichever thread hits the event (the store's threads, the counter store's
// thread); implementations must be thread-safe.

#ifndef CLIENT_COMMON_METRICS_DELEGATE_H_
#define CLIENT_COMMON_METRICS_DELEGATE_H_

#include <cstdint>
#include <string>

#include "absl/time/time.h"
#include "client/base/location.h"

namespace ombrel {

// How long each step of the library's start-up took; a step that did not succeed stays infinite.
struct InitializeLatencies {
  absl::Duration content_cache = absl::InfiniteDuration();
  absl::Duration thumbnail_cache = absl::InfiniteDuration();
  absl::Duration local_store = absl::InfiniteDuration();
  absl::Duration sync_engine = absl::InfiniteDuration();
};

class MetricsDelegate {
 public:
  virtual ~MetricsDelegate() = default;

  // A failed check with its fixed 32-bit code.
  virtual void ReportFailedCheck(uint32_t /*code*/) {}
  // The entry of a long operation (the schema migration); informational.
  virtual void NoteLocation(const Location& /*location*/) {}
  // Called once before a schema migration loop runs, with its target version.
  virtual void RecordSchemaMigration(int /*target_version*/) {}

  // The item store's databases: a rebuilt counter database, a failed schema migration, and a
  // failure to open a database that was just rebuilt after corruption.
  virtual void RecordLocalCounterDbCorruption() {}
  virtual void RecordLocalStoreMigrationError(int /*status*/) {}
  virtual void RecordDbCorruptionRecoveryError(int /*status*/) {}
  // The prefetched cloud-id database was rebuilt; a prefetched id came a second time.
  virtual void RecordPrefetchedIdDbCorruption() {}
  virtual void RecordDuplicatePrefetchedId() {}

  // The sync-side local store: a stored stable id came back under another item id (the account's
  // local state is inconsistent), and a pin update that failed during an item write.
  virtual void MarkLocalStateInconsistent() {}
  virtual void ReportPinUpdateFailure(int /*status*/) {}
  // Pin setting: one item, and a folder's walk (items written, hosted documents among them).
  virtual void RecordItemPinned(bool /*pinned*/) {}
  virtual void RecordFolderPinnedItemCount(bool /*pinned*/, int64_t /*count*/) {}
  virtual void RecordFolderPinnedHostedDocumentCount(bool /*pinned*/, int64_t /*count*/) {}

  // A write into the content cache failed with `status` (a plenko::ds::Status value).
  virtual void ReportContentCacheWriteError(int /*status*/) {}
  // The age, in milliseconds, of a queued create when an update trashes its item.
  virtual void RecordCreateTrashInterval(int64_t /*milliseconds*/) {}
  // A parent merge that would raise an item's number of parents: the oldest parents were trimmed
  // to keep the count, or all were kept. `source` is the calling flow's code.
  virtual void RecordMultiParentMergeTrimmed(int32_t /*source*/) {}
  virtual void RecordMultiParentMergeKept(int32_t /*source*/) {}
  // A subscription task of the sync engine failed with `status` (a plenko::ds::Status value).
  virtual void ReportSubscriptionTaskFailure(int /*status*/) {}
  // A subscription task ran for `milliseconds`; one run chose `count` items to subscribe again.
  virtual void RecordSubscriptionTaskLatency(int64_t /*milliseconds*/) {}
  virtual void RecordItemsToResubscribeCount(int64_t /*count*/) {}
  // Carrying changed capabilities down to stored items failed for one change with `status`.
  virtual void RecordCapabilityPropagationError(int /*status*/) {}
  // A file creation answered 409 (the id was used already): the look-up of the existing item failed
  // with `status` (a plenko::ds::Status value); the item found is a folder where a file was meant
  // or the reverse; its parents differ from the request's.
  virtual void RecordCloudQueryFailedAfterCreateConflict(int /*status*/) {}
  virtual void RecordFolderMimeTypeMismatchAfter409Upload() {}
  virtual void RecordParentIdMismatchAfter409Upload() {}
  // An upload body was asked for bytes beyond the end of its content.
  virtual void RecordReadAfterEof() {}
  // The HTTP client: a client was created at `location`; a transfer's connect time and its average
  // download and upload speeds.
  virtual void RecordHttpClientCreation(const Location& /*location*/) {}
  virtual void RecordCurlConnectTime(int64_t /*microseconds*/) {}
  virtual void RecordCurlDownloadSpeed(int64_t /*bytes_per_second*/) {}
  virtual void RecordCurlUploadSpeed(int64_t /*bytes_per_second*/) {}
  // A change fetch failed with `status` (a plenko::ds::Status value, never INTERRUPTED).
  virtual void RecordFetchFailure(int /*status*/) {}
  // The service answered a largest change id below the local one.
  virtual void RecordLargestChangeIdRegression() {}
  // Two users of one cloud store asked for their own change logs from start change ids that
  // differ by `difference` (0 when other fields differ), so the logs could not be shared.
  virtual void RecordChangelogStartChangeIdsDivergent(int /*difference*/) {}
  // One change log: how many changes it carried, and the earliest positive modification time
  // among them (milliseconds since the epoch), both under the poll reason of the fetch.
  virtual void RecordChangesFetchedCount(int32_t /*poll_reason*/, int64_t /*count*/) {}
  virtual void RecordChangesFetchedLatency(int32_t /*poll_reason*/,
                                           int64_t /*earliest_modification_millis*/) {}
  // Pushes: a run that failed (never SUCCESS, NO_OP, CANCELLED or INTERRUPTED); milliseconds from
  // an operation's last local change to its selection and to its completion; the number of
  // creates of empty, still open files in one batch; content that could not be opened for upload
  // and the state of its entry; bytes read for uploads, and an upload whose content was never
  // read; the status of a mapped-cloud-id lookup that repairs a reused stable id.
  virtual void RecordPushTaskFailure(int /*status*/) {}
  virtual void RecordTimeSinceLastLocalModification(int64_t /*milliseconds*/) {}
  virtual void RecordTimeToCompletion(int64_t /*milliseconds*/) {}
  virtual void RecordOpenEmptyFileUploads(int32_t /*count*/) {}
  virtual void RecordContentStreamOpenFailure(int /*status*/) {}
  virtual void RecordContentEntryState(int /*state*/) {}
  virtual void RecordUploadBytesRead(int64_t /*bytes*/) {}
  virtual void RecordUploadWithoutContentRead(int /*status*/) {}
  virtual void RecordMappedCloudIdLookup(int /*status*/) {}
  // Push responses: subscriptions the user asked for and those the client made; requeues and
  // failures of "cannotAddParent" refusals (with the earlier try count); a prefetched id dropped
  // after the service refused it.
  virtual void RecordUserSubscription(const std::string& /*item_id*/, int /*status*/) {}
  virtual void RecordNonUserSubscription(const std::string& /*item_id*/, int /*status*/) {}
  virtual void RecordCannotAddParentRequeue(int64_t /*failed_try_count*/) {}
  virtual void RecordCannotAddParentUpdateFailure(int64_t /*failed_try_count*/) {}
  virtual void RecordCannotAddParentFailure(int64_t /*failed_try_count*/) {}
  virtual void RecordClearedPrefetchedId() {}
  // A create answered 409: the lookup of the item by its id failed with `status`; the item found
  // is a folder where a file was asked (or the reverse); its parents differ from the asked ones.
  virtual void RecordCreateConflictQueryFailure(int /*status*/) {}
  virtual void CountCreateConflictMimeTypeMismatch() {}
  virtual void CountCreateConflictParentMismatch() {}
  // A commit task ended with a status other than SUCCESS.
  virtual void RecordCommitTaskError(int /*status*/) {}
  // A close task ended with a status other than SUCCESS.
  virtual void RecordCloseTaskError(int /*status*/) {}
  // The download of a swapped item's source content failed with `status`.
  virtual void RecordSwapSourceDownloadFailure(int /*status*/) {}
  // Content of a reverted upload could not be saved to the lost-and-found folder.
  virtual void RecordLostAndFoundCopyFailure(int /*status*/) {}
  // A failed operation that could not add a parent was reverted after `failed_try_count` tries.
  virtual void RecordCannotAddParentRevert(int /*failed_try_count*/) {}
  // Start-up of the sync engine: how long the start-up task took to repair the operation queue
  // and to adjust the local counter; the schema version found in the local store.
  virtual void RecordInitTaskTimes(int64_t /*reset_operation_queue_millis*/,
                                   int64_t /*adjust_local_counter_millis*/) {}
  virtual void RecordSchemaVersion(int64_t /*version*/) {}
  // The post-start-up task: the time of each of its steps, the size of trashed pinned files it
  // did not download, its failure, and a run that ended before it switched eviction on.
  virtual void RecordLockPinnedAndLocalOnlyItemsTime(int64_t /*milliseconds*/) {}
  virtual void RecordDeleteTrashedLocalOnlyItemsTime(int64_t /*milliseconds*/) {}
  virtual void RecordDeleteStaleItemsTime(int64_t /*milliseconds*/) {}
  virtual void RecordDeleteStaleContentCacheEntriesTime(int64_t /*milliseconds*/) {}
  virtual void RecordSkippedTrashedPinnedItemDownloadBytes(int64_t /*bytes*/) {}
  virtual void RecordPostInitTaskError(int /*status*/) {}
  virtual void RecordContentCacheEvictionNotEnabled() {}
  // Content downloads: bytes received from the service, bytes written into the content cache that
  // it already held, a download that failed with `status` (never DOWNLOAD_PAUSED), and the number
  // of split download requests issued again as new downloads.
  virtual void RecordDownloadedBytes(int64_t /*bytes*/) {}
  virtual void RecordRedundantBytesWritten(int64_t /*bytes*/) {}
  virtual void RecordContentDownloadFailed(int /*status*/) {}
  virtual void RecordContentDownloadQueriesReissued(int64_t /*count*/) {}
  // The last handle of a file opened for reading was closed after `count` downloads of its
  // content began.
  virtual void RecordContentDownloadCountOnClose(int64_t /*count*/) {}
  // A ranged download of the REST store: the time from its start to its first chunk, the HTTP
  // code of a failed answer, and one answer 416 (range not satisfiable).
  virtual void RecordTimeToFirstDownloadedChunk(absl::Duration /*elapsed*/) {}
  virtual void RecordContentDownloadHttpCode(int /*http_code*/) {}
  virtual void RecordContentDownloadHttp416() {}
  // A merge task ended with a status other than SUCCESS; the second call when the merge carried
  // work that a push had completed.
  virtual void RecordMergeTaskError(int /*status*/) {}
  virtual void RecordMergeTaskErrorWithCompletedWork(int /*status*/) {}
  // The revert flow at the start of a merge, and one cloud change's merge flow, failed.
  virtual void ReportRevertFlowError(int /*status*/) {}
  virtual void RecordMergeFlowError(int /*status*/) {}
  // A commit refused an item with more than one parent: a create under single-parent enforcement,
  // an update giving a My Plenko item a second parent, or one putting an item into a second
  // shared store.
  virtual void RecordCreateMultiparentingRefused() {}
  virtual void RecordMyPlenkoMultiparentingRefused() {}
  virtual void RecordTeamPlenkoMultiparentingRefused() {}
  // A commit refused to give an orphan item a My Plenko parent it may not have.
  virtual void RecordOrphanMyPlenkoParentRefused() {}
  // The library's start-up: the durations of its steps, and a content cache that failed to start
  // with `status` (a plenko::ds::Status value).
  virtual void RecordInitializeLatencies(const InitializeLatencies& /*latencies*/) {}
  virtual void RecordContentCacheInitFailure(int /*status*/) {}
  // How long the service took to answer a search-suggestion request, failed answers included.
  virtual void RecordQuerySuggestionsLatency(absl::Duration /*latency*/) {}
  // When set, a failed check ends the process.
  bool abort_on_failed_check = false;
};

// Reports a failed check: the delegate hears the code, the line "Assertion failed: <expression>"
// is logged at ERROR with `location`, and the process ends only when the delegate asks for it.
// `delegate` may be null (the check is then only logged).
void ReportFailedCheck(MetricsDelegate* delegate, uint32_t code, const char* expression,
                       const Location& location);

// Evaluates `condition`; when false, reports the failed check and evaluates to false.
#define OMBREL_CHECK_WITH_CODE(delegate, condition, code)                                  \
  ((condition) ? true                                                                      \
               : (::ombrel::ReportFailedCheck((delegate), (code), #condition,              \
                                              OMBREL_FROM_HERE),                           \
                  false))

}  // namespace ombrel

#endif  // CLIENT_COMMON_METRICS_DELEGATE_H_
