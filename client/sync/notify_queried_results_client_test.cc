#include "client/sync/notify_queried_results_client.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingQueriedClient : public SyncEngineClient {
 public:
  void NotifyItemChanges(std::unique_ptr<plenko::ds::ListChangesResponse> changes) override {
    item_changes.push_back(std::move(changes));
  }
  void NotifyWorkspaceChanges(
      std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes) override {
    workspace_notifications += static_cast<int>(changes.size());
  }
  void NotifyActivityObservers(const SyncEngineActivityNotification& notification) override {
    notifications.push_back(notification);
  }
  int64_t CallPlatformHook(int64_t first, int64_t second, int64_t third) override {
    return first + second + third;
  }

  std::vector<std::unique_ptr<plenko::ds::ListChangesResponse>> item_changes;
  int workspace_notifications = 0;
  std::vector<SyncEngineActivityNotification> notifications;
};

std::unique_ptr<plenko::ds::ListChangesResponse> QueriedChanges(
    const std::vector<std::pair<std::string, bool>>& ids_and_deleted) {
  auto response = std::make_unique<plenko::ds::ListChangesResponse>();
  for (const auto& [id, deleted] : ids_and_deleted) {
    plenko::ds::ItemChange* change = response->add_item_change();
    change->set_item_id(id);
    change->mutable_item()->set_id(id);
    change->mutable_item()->set_title("title " + id);
    change->set_deleted(deleted);
  }
  return response;
}

std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> QueriedWorkspaceChanges(
    const std::vector<std::pair<std::string, bool>>& ids_and_deleted) {
  std::vector<std::unique_ptr<plenko::ds::WorkspaceChange>> changes;
  for (const auto& [id, deleted] : ids_and_deleted) {
    auto change = std::make_unique<plenko::ds::WorkspaceChange>();
    change->set_workspace_id(id);
    change->mutable_workspace()->set_id(id);
    change->set_deleted(deleted);
    changes.push_back(std::move(change));
  }
  return changes;
}

template <typename T>
std::vector<std::string> QueriedIds(const std::vector<std::unique_ptr<T>>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record->id());
  return ids;
}

TEST(NotifyQueriedResultsClientTest, CapturesWatchedItemsThatAreNotDeletedInArrivalOrder) {
  RecordingQueriedClient wrapped;
  NotifyQueriedResultsSyncEngineClient client(&wrapped, false, {"a", "b", "c"});
  client.NotifyItemChanges(QueriedChanges({{"b", false}, {"x", false}, {"c", true}}));
  client.NotifyItemChanges(QueriedChanges({{"a", false}, {"b", false}}));

  std::vector<std::unique_ptr<plenko::ds::Item>> items = client.TakeItems();
  EXPECT_THAT(QueriedIds(items), ElementsAre("b", "a", "b"));
  EXPECT_EQ(items[1]->title(), "title a");
  EXPECT_THAT(client.TakeItems(), IsEmpty());
  // Forwarding off: the facade hears nothing.
  EXPECT_THAT(wrapped.item_changes, IsEmpty());
}

TEST(NotifyQueriedResultsClientTest, ForwardsItemChangesUnchangedOnlyWhenAskedTo) {
  for (bool forward : {false, true}) {
    SCOPED_TRACE(forward);
    RecordingQueriedClient wrapped;
    NotifyQueriedResultsSyncEngineClient client(&wrapped, forward, {"a"});
    client.NotifyItemChanges(QueriedChanges({{"a", false}, {"x", true}}));
    ASSERT_EQ(wrapped.item_changes.size(), forward ? 1u : 0u);
    if (forward) {
      EXPECT_EQ(wrapped.item_changes[0]->item_change_size(), 2);
    }
    EXPECT_EQ(client.TakeItems().size(), 1u);
  }
}

TEST(NotifyQueriedResultsClientTest, CapturesWatchedWorkspacesAndNeverForwardsThem) {
  RecordingQueriedClient wrapped;
  NotifyQueriedResultsSyncEngineClient client(&wrapped, true, {"w1", "w2"});
  client.NotifyWorkspaceChanges(QueriedWorkspaceChanges({{"w2", false}, {"w3", false}, {"w1", true}}));

  EXPECT_THAT(QueriedIds(client.TakeWorkspaces()), ElementsAre("w2"));
  EXPECT_THAT(client.TakeItems(), IsEmpty());
  EXPECT_EQ(wrapped.workspace_notifications, 0);
}

TEST(NotifyQueriedResultsClientTest, ActivityAndPlatformHookPassThrough) {
  RecordingQueriedClient wrapped;
  NotifyQueriedResultsSyncEngineClient client(&wrapped, false, {});
  client.NotifyActivityObservers(SyncEngineActivityNotification());
  EXPECT_EQ(wrapped.notifications.size(), 1u);
  EXPECT_EQ(client.CallPlatformHook(1, 2, 3), 6);
}

}  // namespace
}  // namespace sync
}  // namespace ombrel
