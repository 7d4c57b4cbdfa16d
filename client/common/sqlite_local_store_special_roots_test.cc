// Special roots (machine roots, external media roots, arbitrary sync folders) and shortcut targets
// of the SQLite item store.

#include <memory>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/common/sqlite_local_store.h"
#include "client/common/sqlite_local_store_test_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class SpecialRootsTest : public testing_sqlite::SqliteLocalStoreTest {
 protected:
  void SetUp() override {
    SqliteLocalStoreTest::SetUp();
    root_ = SetUpRoot();
  }

  // A folder under the root (or under `parent`) carrying `features`.
  Status AddFolder(const std::string& id, int64_t stable_id, std::vector<std::string> features,
                   std::pair<std::string, int64_t> parent = {}) {
    Item folder = MakeItem(id, stable_id, {parent.first.empty() ? std::make_pair(
                                                                      std::string("root-id"), root_)
                                                                : parent},
                           kFolderMimeType);
    for (const std::string& feature : features) folder.add_folder_features(feature);
    return Persist(folder);
  }

  template <typename Request, typename List>
  std::pair<Status, std::vector<std::string>> Run(List list, const Request& request,
                                                  std::string* message = nullptr) {
    std::pair<Status, std::vector<std::string>> answer{plenko::ds::UNKNOWN_STATUS, {}};
    (store()->*list)(request, [&](std::unique_ptr<plenko::ds::ItemQueryResponse> response) {
      answer.first = response->status();
      for (const Item& item : response->item()) answer.second.push_back(item.id());
      if (message != nullptr) *message = response->error_message();
    });
    return answer;
  }

  std::pair<Status, std::vector<std::string>> Machines(bool trashed = false) {
    plenko::ds::MachineRootQueryRequest request;
    request.set_return_trashed_items(trashed);
    return Run(&LocalDataSource::ListMachineRoots, request);
  }
  std::pair<Status, std::vector<std::string>> Media() {
    return Run(&LocalDataSource::ListExternalMediaRoots, plenko::ds::MachineRootQueryRequest());
  }
  std::pair<Status, std::vector<std::string>> SyncFolders(
      const plenko::ds::ArbitrarySyncFolderQueryRequest& request, std::string* message = nullptr) {
    return Run(&LocalDataSource::ListArbitrarySyncFolders, request, message);
  }

  int64_t root_ = 0;
};

TEST_F(SpecialRootsTest, CacheStateDecidesWhichListsAreComplete) {
  ASSERT_EQ(AddFolder("laptop", 8001, {"machineRoot"}), plenko::ds::SUCCESS);
  ASSERT_EQ(AddFolder("stick", 8002, {"externalMedia"}), plenko::ds::SUCCESS);
  ASSERT_EQ(AddFolder("both", 8003, {"machineRoot", "externalMedia"}), plenko::ds::SUCCESS);
  struct Case {
    std::optional<MachineRootsCacheState> state;
    Status machines;
    Status media;
  };
  for (const Case& c : {Case{std::nullopt, plenko::ds::PARTIAL_RESULTS, plenko::ds::PARTIAL_RESULTS},
                        Case{kExternalMediaRootsCached, plenko::ds::PARTIAL_RESULTS,
                             plenko::ds::SUCCESS},
                        Case{kMachineRootsCached, plenko::ds::SUCCESS, plenko::ds::SUCCESS}}) {
    SCOPED_TRACE(c.state.has_value() ? static_cast<int>(*c.state) : -1);
    if (c.state.has_value()) {
      ASSERT_EQ(store()->SetMachineRootsCacheState(*c.state), plenko::ds::SUCCESS);
    }
    MachineRootsCacheState read = kMachineRootsNotCached;
    store()->GetMachineRootsCacheState([&](Status s, MachineRootsCacheState value) {
      EXPECT_EQ(s, plenko::ds::SUCCESS);
      read = value;
    });
    EXPECT_EQ(read, c.state.value_or(kMachineRootsNotCached));
    auto machines = Machines();
    EXPECT_EQ(machines.first, c.machines);
    EXPECT_THAT(machines.second, UnorderedElementsAre("laptop", "both"));
    auto media = Media();
    EXPECT_EQ(media.first, c.media);
    EXPECT_THAT(media.second, UnorderedElementsAre("stick", "both"));
  }
}

TEST_F(SpecialRootsTest, TrashedAndTombstonedRootsAndTheDefaultFields) {
  Item trashed = MakeItem("old-laptop", 8101, {{"root-id", root_}}, kFolderMimeType);
  trashed.add_folder_features("machineRoot");
  trashed.set_trashed(true);
  ASSERT_EQ(Persist(trashed), plenko::ds::SUCCESS);
  Item tombstone = MakeItem("gone-laptop", 8102, {{"root-id", root_}}, kFolderMimeType);
  tombstone.add_folder_features("machineRoot");
  tombstone.set_is_tombstone(true);
  ASSERT_EQ(Persist(tombstone), plenko::ds::SUCCESS);
  ASSERT_EQ(AddFolder("laptop", 8103, {"machineRoot"}), plenko::ds::SUCCESS);

  EXPECT_THAT(Machines(false).second, UnorderedElementsAre("laptop"));
  EXPECT_THAT(Machines(true).second, UnorderedElementsAre("laptop", "old-laptop"));
  LocalDataSource::ItemList all;
  ASSERT_EQ(store()->GetAllMachineRoots(&all), plenko::ds::SUCCESS);
  std::vector<std::string> ids;
  for (const auto& item : all) ids.push_back(item->id());
  EXPECT_THAT(ids, UnorderedElementsAre("laptop", "old-laptop"));
  all.clear();
  ASSERT_EQ(store()->GetAllExternalMediaRoots(&all), plenko::ds::SUCCESS);
  EXPECT_THAT(all, IsEmpty());

  // Default fields without folder features cannot answer a listing; the GetAll forms still can.
  auto limited = NewStore();
  Status status = plenko::ds::UNKNOWN_STATUS;
  limited->Initialize(options_, {plenko::ds::ID, plenko::ds::TITLE}, LocalDataSource::UsageType(3),
                      &delegate_, &platform_, nullptr, [&](Status s) { status = s; });
  ASSERT_EQ(status, plenko::ds::SUCCESS);
  std::unique_ptr<plenko::ds::ItemQueryResponse> refused;
  limited->ListMachineRoots({}, [&](std::unique_ptr<plenko::ds::ItemQueryResponse> r) {
    refused = std::move(r);
  });
  EXPECT_EQ(refused->status(), plenko::ds::UNSUPPORTED);
  EXPECT_EQ(refused->error_message(),
            "Listing machine roots not supported without adding FOLDER_FEATURES to default "
            "fields.");
  EXPECT_EQ(refused->item_size(), 0);
  all.clear();
  EXPECT_EQ(limited->GetAllMachineRoots(&all), plenko::ds::SUCCESS);
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(SpecialRootsTest, SyncFoldersByMachineRoot) {
  ASSERT_EQ(AddFolder("laptop", 8201, {"machineRoot"}), plenko::ds::SUCCESS);
  ASSERT_EQ(AddFolder("desktop", 8202, {"machineRoot"}), plenko::ds::SUCCESS);
  ASSERT_EQ(AddFolder("docs", 8203, {"arbitrarySyncFolder"}, {"laptop", 8201}),
            plenko::ds::SUCCESS);
  ASSERT_EQ(AddFolder("pics", 8204, {"arbitrarySyncFolder"}, {"desktop", 8202}),
            plenko::ds::SUCCESS);

  plenko::ds::ArbitrarySyncFolderQueryRequest request;
  EXPECT_THAT(SyncFolders(request).second, UnorderedElementsAre("docs", "pics"));
  EXPECT_EQ(SyncFolders(request).first, plenko::ds::PARTIAL_RESULTS);
  ASSERT_EQ(store()->SetArbitrarySyncFoldersCacheState(kRootsCached), plenko::ds::SUCCESS);
  EXPECT_EQ(SyncFolders(request).first, plenko::ds::SUCCESS);

  request.set_machine_root_id("laptop");
  EXPECT_THAT(SyncFolders(request).second, UnorderedElementsAre("docs"));
  // The stable id wins over the id; zero or less means every machine root.
  request.set_machine_root_stable_id(8202);
  EXPECT_THAT(SyncFolders(request).second, UnorderedElementsAre("pics"));
  request.set_machine_root_stable_id(0);
  EXPECT_THAT(SyncFolders(request).second, UnorderedElementsAre("docs", "pics"));

  // A machine root that is not stored: incomplete while the machine roots are, else missing.
  plenko::ds::ArbitrarySyncFolderQueryRequest unknown;
  unknown.set_machine_root_id("elsewhere");
  std::string message;
  auto answer = SyncFolders(unknown, &message);
  EXPECT_EQ(answer.first, plenko::ds::PARTIAL_RESULTS);
  EXPECT_THAT(answer.second, IsEmpty());
  EXPECT_EQ(message, "Failed to get stable id from id: elsewhere");
  ASSERT_EQ(store()->SetMachineRootsCacheState(kMachineRootsCached), plenko::ds::SUCCESS);
  EXPECT_EQ(SyncFolders(unknown).first, plenko::ds::UNAVAILABLE_RESOURCE);

  LocalDataSource::ItemList all;
  ASSERT_EQ(store()->GetAllArbitrarySyncFolders(&all), plenko::ds::SUCCESS);
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(SpecialRootsTest, ShortcutTargetsAreListedOnce) {
  ASSERT_EQ(AddFolder("target", 8301, {}), plenko::ds::SUCCESS);
  for (int64_t shortcut : {8302, 8303}) {
    Item item = MakeItem("shortcut-" + std::to_string(shortcut), shortcut, {{"root-id", root_}},
                         kShortcutMimeType);
    item.mutable_shortcut_details()->set_target_id("target");
    item.mutable_shortcut_details()->set_target_stable_id(8301);
    item.mutable_shortcut_details()->set_target_mime_type(kFolderMimeType);
    ASSERT_EQ(Persist(item), plenko::ds::SUCCESS);
  }
  absl::flat_hash_set<int64_t> targets = {42};
  ASSERT_EQ(store()->GetAllShortcutTargetStableIds(&targets), plenko::ds::SUCCESS);
  EXPECT_THAT(targets, UnorderedElementsAre(42, 8301));
}

}  // namespace
}  // namespace ombrel
