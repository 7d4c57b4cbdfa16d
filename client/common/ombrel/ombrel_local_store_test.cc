// The operations answered by the local store: file-system lookups, stable ids, pending uploads,
// suspension, and the highest content-cache id.

#include <algorithm>
#include <string>
#include <vector>

#include "client/common/item_util.h"
#include "client/common/ombrel/ombrel_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using plenko::ds::Item;
using plenko::ds::Status;
using testing_support::OmbrelImplTest;

class OmbrelLocalStoreTest : public OmbrelImplTest {
 protected:
  // Stores an item; a content size of -1 leaves the size out.
  void Store(const std::string& id, int64_t stable_id, int64_t content_size,
             bool do_not_upload = false) {
    Item item;
    item.set_id(id);
    item.set_stable_id(stable_id);
    item.set_title(id);
    if (content_size >= 0) SetLocalContentSize(content_size, &item);
    if (do_not_upload) {
      SetBoolLocalOnlyProperty(GetLocalPropertyKeyName(LocalPropertyKey::DO_NOT_UPLOAD), true,
                               &item);
    }
    Put(item);
  }

  static std::vector<std::string> SortedIds(const std::vector<Item>& items) {
    std::vector<std::string> ids;
    for (const Item& item : items) ids.push_back(item.id());
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  struct Listing {
    Status status = plenko::ds::UNKNOWN_STATUS;
    std::vector<Item> items;
  };

  Listing Query(const plenko::ds::PlenkoFSQuery& query) {
    Listing listing;
    ombrel_->RunLocalFSQuery(query, [&](Status s, const std::vector<Item>& items) {
      listing.status = s;
      listing.items = items;
    });
    executor_.RunUntilIdle();
    return listing;
  }
};

TEST_F(OmbrelLocalStoreTest, OperationsBeforeInitializeAnswerAtOnce) {
  Create();
  Status all = plenko::ds::UNKNOWN_STATUS;
  ombrel_->GetAllStableIds([&](Status s, const std::vector<int64_t>& ids) {
    all = s;
    EXPECT_TRUE(ids.empty());
  });
  EXPECT_EQ(all, plenko::ds::PRECONDITION_FAILED);
  Status fs = plenko::ds::UNKNOWN_STATUS;
  ombrel_->RunLocalFSQuery(plenko::ds::PlenkoFSQuery(),
                           [&](Status s, const std::vector<Item>&) { fs = s; });
  EXPECT_EQ(fs, plenko::ds::PRECONDITION_FAILED);
  bool suspended = false;
  ombrel_->Suspend([&] { suspended = true; });
  EXPECT_TRUE(suspended);
  // An empty callback is simply not called.
  ombrel_->Suspend(nullptr);
  ombrel_->Resume();
  EXPECT_EQ(FailedChecks(testing_support::kNotInitializedCheck), 5u);
}

TEST_F(OmbrelLocalStoreTest, FileSystemQueryAnswersTheItemOrNothing) {
  InitializeFully();
  Store("cloud-a", 700, -1);
  plenko::ds::PlenkoFSQuery query;
  query.set_item_stable_id(700);
  Listing found = Query(query);
  EXPECT_EQ(found.status, plenko::ds::SUCCESS);
  EXPECT_EQ(SortedIds(found.items), std::vector<std::string>{"cloud-a"});

  query.set_item_stable_id(999);
  Listing missing = Query(query);
  EXPECT_NE(missing.status, plenko::ds::SUCCESS);
  EXPECT_NE(missing.status, plenko::ds::UNKNOWN_STATUS);
  EXPECT_TRUE(missing.items.empty());
  EXPECT_EQ(FailedChecks(3838105941), 0u);
}

// Outside the file system's schema group the query is a misuse: reported, then answered anyway.
TEST_F(OmbrelLocalStoreTest, FileSystemQueryOutsideTheFileSystemGroupIsReported) {
  options_.set_schema_group(options::IOS);
  InitializeFully();
  Query(plenko::ds::PlenkoFSQuery());
  EXPECT_EQ(FailedChecks(3838105941), 1u);
}

TEST_F(OmbrelLocalStoreTest, AllStableIdsComeFromTheStore) {
  InitializeFully();
  Store("cloud-a", 700, -1);
  Store("cloud-b", 701, -1);
  std::vector<int64_t> ids;
  ombrel_->GetAllStableIds([&](Status s, const std::vector<int64_t>& answer) {
    EXPECT_EQ(s, plenko::ds::SUCCESS);
    ids = answer;
  });
  executor_.RunUntilIdle();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 700), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 701), ids.end());
}

// Written content waits for upload; an empty file only while the service has not seen it, and
// never an item kept from upload.
TEST_F(OmbrelLocalStoreTest, PendingUploadsAreTheItemsWithContentToSend) {
  InitializeFully();
  Store("local-801", 801, 0);
  Store("cloud-empty", 802, 0);
  Store("cloud-written", 803, 10);
  Store("cloud-held-back", 804, 10, /*do_not_upload=*/true);
  Store("cloud-clean", 805, -1);
  Listing pending;
  ombrel_->GetPendingUploadItems([&](Status s, const std::vector<Item>& items) {
    pending.status = s;
    pending.items = items;
  });
  // The items are read on the store's side and answered as a task of the library thread.
  EXPECT_EQ(pending.status, plenko::ds::UNKNOWN_STATUS);
  executor_.RunUntilIdle();
  EXPECT_EQ(pending.status, plenko::ds::SUCCESS);
  EXPECT_EQ(SortedIds(pending.items), (std::vector<std::string>{"cloud-written", "local-801"}));
}

TEST_F(OmbrelLocalStoreTest, SuspendAfterInitializeIsAnsweredByTheStore) {
  InitializeFully();
  int suspended = 0;
  ombrel_->Suspend([&] { ++suspended; });
  executor_.RunUntilIdle();
  EXPECT_EQ(suspended, 1);
  ombrel_->Resume();
  EXPECT_EQ(FailedChecks(testing_support::kNotInitializedCheck), 0u);
}

// Without caches of its own, the library's caches store nothing and name id 1 as their highest.
TEST_F(OmbrelLocalStoreTest, MaxContentCacheIdOfCachesThatStoreNothing) {
  Create();
  Status status = plenko::ds::UNKNOWN_STATUS;
  int64_t max_id = -1;
  ombrel_->GetMaxContentCacheId([&](Status s, int64_t id) {
    status = s;
    max_id = id;
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, plenko::ds::SUCCESS);
  EXPECT_EQ(max_id, 1);
}

}  // namespace
}  // namespace ombrel
