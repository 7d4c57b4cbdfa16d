// The merge step that replaces the stored special folders of one kind (machine roots, external
// media roots or arbitrary sync folders) by the ones the cloud listed completely: the listed
// folders are taken out of the cloud changes and stored, stored folders the listing no longer
// names (or names in a newer version) are deleted, and the store notes that its list of that kind
// is complete. Folders created locally and not yet known to the cloud are kept.
//
// Threading: runs in the merge task's execution context inside its open local-store transaction;
// store calls suspend the context. Every pointer is borrowed.

#ifndef CLIENT_SYNC_MERGE_SPECIAL_FOLDERS_H_
#define CLIENT_SYNC_MERGE_SPECIAL_FOLDERS_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;
class MetricsDelegate;

namespace sync {

class LocalStore;

// Failed-check codes of the special-folder merge. Never reuse or renumber.
enum SpecialFolderCheckCode : uint32_t {
  kCheckSpecialFoldersOneRootKind = 0x5E10D001,
  kCheckSpecialFoldersNoDeletion = 0x5E10D002,
};

using CloudChangeList = std::deque<std::unique_ptr<plenko::ds::ItemChange>>;

// Which kind a change is about: its old item (or, without one, its item) carries the feature
// "machineRoot", "externalMedia" or "arbitrarySyncFolder".
bool IsMachineRootChange(const plenko::ds::ItemChange& change);
bool IsExternalMediaRootChange(const plenko::ds::ItemChange& change);
bool IsArbitrarySyncFolderChange(const plenko::ds::ItemChange& change);

// Replaces the machine roots when `replace_machine_roots` is set, else the external media roots
// when `replace_external_media_roots` is set (both set is a failed check: machine roots win);
// SUCCESS at once when neither is.
plenko::ds::Status ProcessMachineRoots(bool replace_machine_roots,
                                       bool replace_external_media_roots,
                                       CloudChangeList* cloud_changes, LocalStore* local_store,
                                       MetricsDelegate* metrics_delegate,
                                       ExecutionContext* context);

// Replaces the arbitrary sync folders when `replace` is set; SUCCESS at once otherwise.
plenko::ds::Status ProcessArbitrarySyncFolders(bool replace, CloudChangeList* cloud_changes,
                                               LocalStore* local_store,
                                               MetricsDelegate* metrics_delegate,
                                               ExecutionContext* context);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MERGE_SPECIAL_FOLDERS_H_
