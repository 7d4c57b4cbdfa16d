#include "client/sync/pessimistic_task.h"

#include <functional>
#include <memory>
#include <utility>

#include "client/sync/cloud_store.h"
#include "client/sync/mutation_util.h"

namespace ombrel {
namespace sync {

namespace {

class PessimisticTaskImpl : public SyncEngineTask {
 public:
  PessimisticTaskImpl(TypeId type, const MutateItemRequest& request, CloudStore* cloud_store)
      : request_(request), cloud_store_(cloud_store), type_(std::move(type)) {}

  void Run(Completion done) override;
  const TypeId& GetTypeId() const override { return type_; }

 private:
  using Send = void (CloudDataSource::*)(const MutateItemRequest&,
                                         CloudDataSource::MutateCallback);

  // The cloud store operation for a request type, or null.
  Send SendFor(MutateItemRequest::Type type) const;
  void OnReply(const plenko::ds::MutateItemResponse& response);

  const MutateItemRequest request_;
  CloudStore* const cloud_store_;
  const TypeId type_;
  Completion done_;
  // A reply that arrives after the task is gone finds this expired and is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

PessimisticTaskImpl::Send PessimisticTaskImpl::SendFor(MutateItemRequest::Type type) const {
  switch (type) {
    case MutateItemRequest::COPY_ITEM:
      return &CloudDataSource::Copy;
    case MutateItemRequest::CREATE_ITEM:
      return &CloudDataSource::Create;
    case MutateItemRequest::DELETE_ITEM:
      return &CloudDataSource::Delete;
    case MutateItemRequest::UPDATE_ITEM:
      return &CloudDataSource::Update;
    case MutateItemRequest::REMOVE_ITEM:
      return &CloudDataSource::Remove;
    default:
      return nullptr;
  }
}

void PessimisticTaskImpl::Run(Completion done) {
  done_ = std::move(done);
  // An unset type reads as the enum's first value; it names no operation either.
  const Send send = request_.has_type() ? SendFor(request_.type()) : nullptr;
  if (send == nullptr) {
    std::exchange(done_, nullptr)(Result(plenko::ds::PESSIMISTIC_TASK_ERROR));
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  (cloud_store_->*send)(request_, [this, alive](const plenko::ds::MutateItemResponse& response) {
    if (!alive.expired()) OnReply(response);
  });
}

void PessimisticTaskImpl::OnReply(const plenko::ds::MutateItemResponse& response) {
  Result result(response.status());
  if (response.status() == plenko::ds::SUCCESS) {
    auto change = std::make_unique<plenko::ds::ItemChange>();
    ItemChangeFromMutateItemResponse(response, change.get());
    result.item_changes.push_back(std::move(change));
  }
  result.mutate_response = std::make_unique<plenko::ds::MutateItemResponse>(response);
  std::exchange(done_, nullptr)(std::move(result));
}

}  // namespace

std::unique_ptr<SyncEngineTask> CreatePessimisticTaskImpl(SyncEngineTask::TypeId type,
                                                          const MutateItemRequest& request,
                                                          CloudStore* cloud_store) {
  return std::make_unique<PessimisticTaskImpl>(std::move(type), request, cloud_store);
}

}  // namespace sync
}  // namespace ombrel
