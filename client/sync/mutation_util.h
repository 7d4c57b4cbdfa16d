// Mutation requests: checking them, converting the facade's requests into the library's own
// MutateItemRequest and MutateWorkspaceRequest, and applying a validated request to an item (the
// optimistic item that a change produces before the service has seen it).
//
// Validation failures are answers, not errors: OPERATION_VALIDATION_ERROR with a fixed message
// that the caller hands on unchanged. Conversion failures are INVALID_ARGUMENT, logged at ERROR.
//
// Threading: pure functions of their arguments apart from the clock, log lines and the metrics
// delegate; any thread. The caller owns every object passed in for the duration of the call.

#ifndef CLIENT_SYNC_MUTATION_UTIL_H_
#define CLIENT_SYNC_MUTATION_UTIL_H_

#include <cstdint>
#include <set>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "client/proto/mutation.pb.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/workspace.pb.h"

namespace ombrel {

class MetricsDelegate;

namespace sync {

// ---------------------------------------------------------------------------------------------
// Validation.

// Checks an item mutation before it is committed or sent: parents named one way, no unpin
// together with a move, a title where one is needed, one value per property and no key both set
// and removed, no workspace change mixed with other fields, and content restrictions alone. The
// answer's `status` is SUCCESS or OPERATION_VALIDATION_ERROR with the first broken rule's
// `error_message`; nothing else is set. Internal local-property keys are only logged here: the
// engine's own requests set them (see CheckClientLocalPropertyKeys for outside requests).
plenko::ds::MutateItemResponse ValidateMutateRequest(const MutateItemRequest& request);

// Whether the request is an update of the item's local-only properties and of nothing else.
bool IsLocalPropertyOnlyUpdate(const MutateItemRequest& request);

// Checks a workspace mutation. `status` and `extended_status.status` are both SUCCESS or both
// OPERATION_VALIDATION_ERROR; messages go into `extended_status.message`. A request that names both
// an id and a stable id passes with a message left in `extended_status.message`.
plenko::ds::MutateWorkspaceResponse ValidateMutateWorkspaceRequest(
    const MutateWorkspaceRequest& request);

// Outside requests (the facade's and IPC callers') must not set or remove the local-only
// properties that the library keeps for itself (IsInternalLocalPropertyKey): "content-entry"
// set to another file's cache entry would upload that file's content under this item, a removed
// "do-not-upload" would upload a file kept local on purpose. Pinning goes through
// `available_offline`, which the update conversion turns into "pinned"; "delay-upload" is the one
// key a client may name. The facade calls this before converting; the engine's own requests do
// not pass through it. The answer is SUCCESS, or OPERATION_VALIDATION_ERROR naming the first
// refused key in `error_message`.
plenko::ds::MutateItemResponse CheckClientLocalPropertyKeys(
    const plenko::ds::CreateItemRequest& request);
plenko::ds::MutateItemResponse CheckClientLocalPropertyKeys(
    const plenko::ds::UpdateItemRequest& request);
plenko::ds::MutateItemResponse CheckClientLocalPropertyKeys(
    const plenko::ds::UpdateTeamPlenkoRequest& request);

// ---------------------------------------------------------------------------------------------
// Conversions of the facade's requests. Each output starts cleared; optional fields are copied
// only when present.

MutateItemRequest ConvertCreateToMutateRequest(const plenko::ds::CreateItemRequest& request);
// INVALID_ARGUMENT (logged) when parents are named both by ids and by stable ids, or when the
// MIME type is the shortcut type; the output is then to be discarded.
plenko::ds::Status ConvertUpdateToMutateRequest(const plenko::ds::UpdateItemRequest& request,
                                                MutateItemRequest* mutate_request);
// INVALID_ARGUMENT (logged, output untouched) when parents are named both ways.
plenko::ds::Status ConvertCopyToMutateRequest(const plenko::ds::CopyItemRequest& request,
                                              MutateItemRequest* mutate_request);
MutateItemRequest ConvertDeleteToMutateRequest(const plenko::ds::DeleteItemRequest& request);
MutateItemRequest ConvertCreateTeamPlenkoToMutateRequest(
    const plenko::ds::CreateTeamPlenkoRequest& request);
MutateItemRequest ConvertUpdateTeamPlenkoToMutateRequest(
    const plenko::ds::UpdateTeamPlenkoRequest& request);
MutateItemRequest ConvertDeleteTeamPlenkoToMutateRequest(
    const plenko::ds::DeleteTeamPlenkoRequest& request);
MutateItemRequest ConvertCreateMachineRootToMutateRequest(
    const plenko::ds::CreateMachineRootRequest& request);
MutateItemRequest ConvertCreateArbitrarySyncFolderToMutateRequest(
    const plenko::ds::CreateArbitrarySyncFolderRequest& request);

// Workspace conversions; they never fail (SUCCESS).
plenko::ds::Status ConvertCreateWorkspaceToMutateRequest(
    const plenko::ds::CreateWorkspaceRequest& request, MutateWorkspaceRequest* mutate_request);
plenko::ds::Status ConvertUpdateWorkspaceToMutateRequest(
    const plenko::ds::UpdateWorkspaceRequest& request, MutateWorkspaceRequest* mutate_request);
plenko::ds::Status ConvertDeleteWorkspaceToMutateRequest(
    const plenko::ds::DeleteWorkspaceRequest& request, MutateWorkspaceRequest* mutate_request);

// ---------------------------------------------------------------------------------------------
// Applying a request to an item.

// How a parent merge treats a growing number of parents.
struct ParentMergeOptions {
  // A merge that would raise the number of parents drops the oldest ones to keep the count.
  bool keep_parent_count = false;
  // The calling flow's code, passed unchanged to the metrics delegate.
  int32_t source = 0;
};

// Applies an update to the item: parents, plain fields, workspaces, folder features, shared-store
// root data, local-only properties and content restrictions. False, with the item untouched, when
// the request names another item (stable ids when both have one, else ids); false when a parent
// merge is refused (parents given both as a list and as changes), the fields applied before the
// refusal staying applied. `metrics_delegate` may be null.
bool ApplyMutateRequestToItem(const MutateItemRequest& request, const ParentMergeOptions& options,
                              MetricsDelegate* metrics_delegate, plenko::ds::Item* item);

// Merges the request's parent ids (`parent`, or `parents_to_add` / `parents_to_remove`) into
// `parents`, trimming as `options` say. False, `parents` untouched, when the request gives a full
// list together with changes.
bool MergeParents(const MutateItemRequest& request, const ParentMergeOptions& options,
                  MetricsDelegate* metrics_delegate,
                  google::protobuf::RepeatedPtrField<std::string>* parents);
// The same for parent stable ids.
bool MergeParentStableIds(const MutateItemRequest& request, const ParentMergeOptions& options,
                          MetricsDelegate* metrics_delegate,
                          google::protobuf::RepeatedField<int64_t>* parents);

// Removes `removed` from `parents` (whose size was `previous_count` before the merge) and, when
// the merge raised the number of parents past `previous_count` and `keep_parent_count` is set,
// drops the oldest remaining parents so that `previous_count` are left; an item keeps at least one
// parent. Dropped parents are logged at INFO.
void TrimParents(int previous_count, const ParentMergeOptions& options,
                 MetricsDelegate* metrics_delegate, const absl::flat_hash_set<std::string>& removed,
                 google::protobuf::RepeatedPtrField<std::string>* parents);
void TrimParents(int previous_count, const ParentMergeOptions& options,
                 MetricsDelegate* metrics_delegate, const absl::flat_hash_set<int64_t>& removed,
                 google::protobuf::RepeatedField<int64_t>* parents);

// Adds the request's workspaces to add to `workspaces`, then removes those to remove. True.
bool MergeWorkspaceIds(const MutateItemRequest& request, std::set<std::string>* workspaces);
bool MergeWorkspaceStableIds(const MutateItemRequest& request, std::set<int64_t>* workspaces);

// Adds the request's folder features; features are never removed by a mutation (a request that
// names fewer than the item has is logged). True.
bool MergeFolderFeaturesMutateRequest(const MutateItemRequest& request,
                                      std::set<std::string>* features);

// Applies the request's local-only property changes to the item: each `property_to_set` entry
// replaces the item's property of its key (or is added), each `property_to_remove` key is
// removed; the item's properties come out one per key, in ascending key order. The item's
// `offline_data.available_offline` follows its "pinned" property: false once it is removed, its
// value when the list holds one.
void ApplyLocalPropertyChanges(const MutateItemRequest& request, plenko::ds::Item* item);

// Builds the optimistic item of a create request under `item_id`. False (logged, item untouched)
// without a MIME type, a title, a parent id (unless the folder is a machine root), or with
// `do_not_upload` set.
bool ItemFromMutateItemRequest(const MutateItemRequest& request, const std::string& item_id,
                               bool in_team_plenko, plenko::ds::Item* item);

// The optimistic root item of a new shared store.
plenko::ds::Item TeamPlenkoRootFromMutateItemRequest(const MutateItemRequest& request,
                                                     const std::string& item_id);

// The change record of a mutation's answer: the answered item, or a deletion when there is none;
// the answer's item id names the shared store of a shared-store root, the item otherwise.
void ItemChangeFromMutateItemResponse(const plenko::ds::MutateItemResponse& response,
                                      plenko::ds::ItemChange* change);

// Records a local content write on the item: its size and the time of the write.
void SetLocalContentWriteProperties(int64_t content_size, absl::Time modification_time,
                                    plenko::ds::Item* item);

// Names the item by stable id in the request and sets every local-only property it carries.
void CopyItemPropertiesToMutateRequest(const plenko::ds::Item& item, MutateItemRequest* request);

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_MUTATION_UTIL_H_
