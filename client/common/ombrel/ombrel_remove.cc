// Mutations that look something up through the library's own queries before the sync engine
// takes them: removing an item (found by stable id or item id), deleting a shared plenko (only
// when nothing in it is left untrashed) and emptying the trash (the local store's trashed items,
// then those only the service knows), each item through Delete.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/base/callbacks.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

constexpr char kRemoveFile[] = "ombrel";
constexpr uint32_t kRemoveWithoutStableIdCheck = 3559642882;

plenko::ds::MutateItemResponse RemovalAnswer(plenko::ds::Status status,
                                             const std::string& error_message) {
  plenko::ds::MutateItemResponse response;
  response.set_status(status);
  if (!error_message.empty()) response.set_error_message(error_message);
  return response;
}

// A lookup that succeeded but found nothing has nothing to remove: the item is not there.
plenko::ds::Status StatusOfEmptyLookup(plenko::ds::Status status) {
  return SucceededAtLeastPartly(status) ? plenko::ds::UNAVAILABLE_RESOURCE : status;
}

plenko::ds::ItemQueryWithOptions AggregatedQuery() {
  plenko::ds::ItemQueryWithOptions query;
  query.mutable_options()->set_aggregate_responses(true);
  return query;
}

}  // namespace

void OmbrelImpl::Remove(const plenko::ds::RemoveItemRequest& request, MutateItemCallback callback) {
  if (!CheckInitialized(callback, RemovalAnswer(plenko::ds::PRECONDITION_FAILED, ""))) return;
  callback = MaybeExtendMutateCallback(std::move(callback));
  const bool names_stable_ids = request.has_stable_id() || request.has_parent_stable_id();
  const bool names_item_ids = request.has_parent() || !request.id().empty();
  if (names_stable_ids && names_item_ids) {
    callback(RemovalAnswer(plenko::ds::INVALID_ARGUMENT,
                           "Mixed use of both stable ID and item ID is not supported for Remove."));
    return;
  }
  if (options_.schema_group() == options::FS) {
    RemoveByLocalFSQuery(request, std::move(callback));
  } else if (request.has_stable_id()) {
    RemoveByStableId(request, std::move(callback));
  } else {
    RemoveByItemId(request, std::move(callback));
  }
}

void OmbrelImpl::RemoveByLocalFSQuery(const plenko::ds::RemoveItemRequest& request,
                                      MutateItemCallback callback) {
  if (!request.has_stable_id()) {
    ReportFailedCheck(metrics_delegate_.get(), kRemoveWithoutStableIdCheck, "false",
                      OMBREL_LOCATION_IN("Remove", kRemoveFile));
    callback(RemovalAnswer(plenko::ds::INVALID_STABLE_ID, ""));
    return;
  }
  plenko::ds::PlenkoFSQuery query;
  query.set_item_stable_id(request.stable_id());
  RunLocalFSQuery(
      query,
      WeakCallback(std::function<void(OmbrelImpl*, plenko::ds::Status,
                                      const std::vector<plenko::ds::Item>&)>(
          [request, callback = std::move(callback)](OmbrelImpl* self, plenko::ds::Status status,
                                                    const std::vector<plenko::ds::Item>& items) {
            if (status != plenko::ds::SUCCESS || items.empty()) {
              callback(RemovalAnswer(StatusOfEmptyLookup(status), ""));
              return;
            }
            self->sync_engine_->Remove(request, items.front(), callback);
          })));
}

void OmbrelImpl::RemoveByStableId(const plenko::ds::RemoveItemRequest& request,
                                  MutateItemCallback callback) {
  plenko::ds::FindByIdsRequest find;
  find.add_stable_id(request.stable_id());
  QueryByIds(find, RemoveFoundItem(request, std::move(callback), /*accept_partial=*/false,
                                   "Couldn't get item to be remove via stable Id: "));
}

void OmbrelImpl::RemoveByItemId(const plenko::ds::RemoveItemRequest& request,
                                MutateItemCallback callback) {
  plenko::ds::ItemQueryWithOptions query = AggregatedQuery();
  query.mutable_request()->set_id(request.id());
  PagedQuery(query, RemoveFoundItem(request, std::move(callback), /*accept_partial=*/true,
                                    "Couldn't get item to be removed via item Id: "));
}

OmbrelImpl::ItemQueryCallback OmbrelImpl::RemoveFoundItem(
    const plenko::ds::RemoveItemRequest& request, MutateItemCallback callback, bool accept_partial,
    const char* failure_prefix) {
  return WeakCallback(
      std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [request, callback = std::move(callback), accept_partial, failure_prefix](
              OmbrelImpl* self, std::unique_ptr<plenko::ds::ItemQueryResponse> found) {
            const plenko::ds::Status status = found->status();
            const bool usable = status == plenko::ds::SUCCESS ||
                                (accept_partial && status == plenko::ds::PARTIAL_RESULTS);
            if (!usable || found->item_size() == 0) {
              callback(RemovalAnswer(usable ? plenko::ds::UNAVAILABLE_RESOURCE : status,
                                     failure_prefix + found->error_message()));
              return;
            }
            self->sync_engine_->Remove(request, found->item(0), callback);
          }));
}

void OmbrelImpl::DeleteTeamPlenko(const plenko::ds::DeleteTeamPlenkoRequest& request,
                                  MutateItemCallback callback) {
  if (!CheckInitialized(callback, RemovalAnswer(plenko::ds::PRECONDITION_FAILED, ""))) return;
  plenko::ds::ItemQueryWithOptions query = AggregatedQuery();
  plenko::ds::ParentSpec* parent = query.mutable_request()->add_parent();
  if (request.has_stable_id()) {
    parent->set_stable_id(request.stable_id());
  } else {
    parent->set_value(request.id());
  }
  query.mutable_request()->set_trashed(false);
  query.mutable_request()->set_limit(1);
  PagedQuery(
      query,
      WeakCallback(std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [request, callback = std::move(callback)](
              OmbrelImpl* self, std::unique_ptr<plenko::ds::ItemQueryResponse> listed) {
            self->OnTeamPlenkoContentListed(request, callback, *listed);
          })));
}

void OmbrelImpl::OnTeamPlenkoContentListed(const plenko::ds::DeleteTeamPlenkoRequest& request,
                                           MutateItemCallback callback,
                                           const plenko::ds::ItemQueryResponse& listed) {
  if (!SucceededAtLeastPartly(listed.status())) {
    callback(RemovalAnswer(listed.status(), "Unable to verify that the shared plenko is empty: " +
                                                listed.error_message()));
    return;
  }
  if (listed.item_size() > 0) {
    callback(
        RemovalAnswer(plenko::ds::INVALID_ARGUMENT, "Non-empty shared plenkos cannot be deleted."));
    return;
  }
  if (!CheckInitialized(callback, RemovalAnswer(plenko::ds::PRECONDITION_FAILED, ""))) return;
  sync_engine_->DeleteTeamPlenko(request, std::move(callback));
}

void OmbrelImpl::EmptyTrash(const plenko::ds::EmptyTrashRequest& request,
                            MutateItemCallback callback) {
  if (!CheckInitialized(callback, RemovalAnswer(plenko::ds::PRECONDITION_FAILED, ""))) return;
  plenko::ds::QueryOptions local_pass;
  local_pass.set_skip_cloudstore(true);
  // The second pass runs whatever the first answered; the first failure is what the caller hears.
  EmptyTrash(request, local_pass,
             WeakCallback(std::function<void(OmbrelImpl*, const plenko::ds::MutateItemResponse&)>(
                 [request, callback = std::move(callback)](
                     OmbrelImpl* self, const plenko::ds::MutateItemResponse& first) {
                   plenko::ds::QueryOptions cloud_pass;
                   cloud_pass.set_skip_localstore(true);
                   self->EmptyTrash(
                       request, cloud_pass,
                       [first, callback](const plenko::ds::MutateItemResponse& second) {
                         callback(first.status() == plenko::ds::SUCCESS ? second : first);
                       });
                 })));
}

void OmbrelImpl::EmptyTrash(const plenko::ds::EmptyTrashRequest& request,
                            const plenko::ds::QueryOptions& options,
                            const MutateItemCallback& callback) {
  plenko::ds::ItemQueryWithOptions query;
  *query.mutable_options() = options;
  query.mutable_options()->set_aggregate_responses(true);
  query.mutable_request()->set_trashed(true);
  PagedQuery(
      query,
      WeakCallback(std::function<void(OmbrelImpl*, std::unique_ptr<plenko::ds::ItemQueryResponse>)>(
          [request, callback](OmbrelImpl* self,
                              std::unique_ptr<plenko::ds::ItemQueryResponse> trashed) {
            self->DeleteTrashedItems(request, *trashed, callback);
          })));
}

void OmbrelImpl::DeleteTrashedItems(const plenko::ds::EmptyTrashRequest& request,
                                    const plenko::ds::ItemQueryResponse& trashed,
                                    const MutateItemCallback& callback) {
  const plenko::ds::Status listed = trashed.status();
  if (!SucceededAtLeastPartly(listed) || trashed.item_size() == 0) {
    callback(RemovalAnswer(listed, ""));
    return;
  }
  // Every delete is issued before any is awaited; the answers are read in item order.
  PromiseAll<plenko::ds::MutateItemResponse> deletes;
  for (const plenko::ds::Item& item : trashed.item()) {
    plenko::ds::DeleteItemRequest delete_request;
    delete_request.set_stable_id(item.stable_id());
    if (request.has_request_descriptor()) {
      *delete_request.mutable_request_descriptor() = request.request_descriptor();
    }
    std::function<void(plenko::ds::MutateItemResponse)> next = deletes.GetNext();
    Delete(delete_request, [next](const plenko::ds::MutateItemResponse& answer) { next(answer); });
  }
  deletes.Then([listed, callback](std::vector<std::tuple<plenko::ds::MutateItemResponse>> answers) {
    for (const auto& [answer] : answers) {
      if (answer.status() != plenko::ds::SUCCESS) {
        callback(answer);
        return;
      }
    }
    callback(RemovalAnswer(listed, ""));
  });
}

}  // namespace ombrel
