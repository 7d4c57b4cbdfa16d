// Tests of the push task's conversion of queued operations into service requests and of the
// folding of response statuses into a run's overall status.

#include <string>

#include "client/common/item_util.h"
#include "client/sync/push_task.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using plenko::ds::Status;

// An update of item 20 ("cloud-20", in folder "cloud-p") with its cloud ids filled in.
Operation FilledPushUpdate() {
  Operation operation;
  operation.set_id(7);
  operation.set_stable_id(20);
  operation.set_item_id("cloud-20");
  for (plenko::ds::Item* item :
       {operation.mutable_initial_item(), operation.mutable_final_item()}) {
    item->set_id("cloud-20");
    item->set_stable_id(20);
    item->set_title("old");
    item->set_mime_type("text/plain");
    item->set_etag("etag-1");
    item->add_parent("cloud-p");
    item->add_parent_stable_id(1);
  }
  operation.mutable_final_item()->set_title("new");
  return operation;
}

struct PushConvertCase {
  const char* name;
  // Changes the update before it is converted.
  void (*edit)(Operation*);
  Status status;
  bool trashed;
  std::string etag;
};

class PushConvertTest : public ::testing::TestWithParam<PushConvertCase> {};

TEST_P(PushConvertTest, Converts) {
  const PushConvertCase& c = GetParam();
  Operation operation = FilledPushUpdate();
  c.edit(&operation);
  MutateItemRequest request;
  EXPECT_EQ(PushTaskImpl::ConvertOperationToCloudRequest(operation, &request, nullptr), c.status);
  if (c.status != plenko::ds::SUCCESS) return;
  EXPECT_EQ(request.type(), MutateItemRequest::UPDATE_ITEM);
  EXPECT_EQ(request.trashed(), c.trashed);
  EXPECT_EQ(request.etag(), c.etag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushConvertTest,
    ::testing::Values(
        PushConvertCase{"PlainUpdateCarriesEtag", [](Operation*) {}, plenko::ds::SUCCESS, false,
                        "etag-1"},
        PushConvertCase{"NineteenPreconditionFailuresKeepEtag",
                        [](Operation* o) { o->set_precondition_failed_count(19); },
                        plenko::ds::SUCCESS, false, "etag-1"},
        PushConvertCase{"TwentyPreconditionFailuresDropEtag",
                        [](Operation* o) { o->set_precondition_failed_count(20); },
                        plenko::ds::SUCCESS, false, ""},
        PushConvertCase{"TrashOfUntrashableItemGoesWithoutTrashed",
                        [](Operation* o) {
                          o->mutable_final_item()->set_trashed(true);
                          o->mutable_final_item()->mutable_capabilities()->set_can_trash(false);
                        },
                        plenko::ds::SUCCESS, false, "etag-1"},
        PushConvertCase{"TrashOfTrashableItem",
                        [](Operation* o) { o->mutable_final_item()->set_trashed(true); },
                        plenko::ds::SUCCESS, true, "etag-1"},
        PushConvertCase{"LocalParentIsRefused",
                        [](Operation* o) { o->mutable_final_item()->set_parent(0, "local-5"); },
                        plenko::ds::PUSH_OPERATION_VALIDATION_ERROR, false, ""},
        PushConvertCase{"UpdateOfLocalItemIsRefused",
                        [](Operation* o) {
                          o->set_item_id("local-20");
                          o->mutable_initial_item()->set_id("local-20");
                          o->mutable_final_item()->set_id("local-20");
                        },
                        plenko::ds::PUSH_OPERATION_VALIDATION_ERROR, false, ""},
        PushConvertCase{
            "ContentUpdateIsNoMetadataRequest",
            [](Operation* o) { o->mutable_content_upload()->mutable_content_entry()->set_id(500); },
            plenko::ds::PUSH_OPERATION_VALIDATION_ERROR, false, ""}),
    [](const ::testing::TestParamInfo<PushConvertCase>& info) { return info.param.name; });

struct PushOverallCase {
  const char* name;
  bool quota_fatal;
  Status before;
  Status response;
  Status after;
};

class PushOverallStatusTest : public ::testing::TestWithParam<PushOverallCase> {};

TEST_P(PushOverallStatusTest, Folds) {
  const PushOverallCase& c = GetParam();
  options::InitializeOptions options;
  options.set_treat_quota_exceeded_as_fatal(c.quota_fatal);
  Status overall = c.before;
  PushTaskImpl::UpdateOverallStatus(options, &overall, c.response, nullptr);
  EXPECT_EQ(overall, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushOverallStatusTest,
    ::testing::Values(PushOverallCase{"SuccessKeeps", false, plenko::ds::THROTTLED,
                                      plenko::ds::SUCCESS, plenko::ds::THROTTLED},
                      PushOverallCase{"UnknownKeeps", false, plenko::ds::SUCCESS,
                                      plenko::ds::UNKNOWN_STATUS, plenko::ds::SUCCESS},
                      PushOverallCase{"SoftReplacesRetryable", false, plenko::ds::THROTTLED,
                                      plenko::ds::TEMPORARILY_UNAVAILABLE,
                                      plenko::ds::TEMPORARILY_UNAVAILABLE},
                      PushOverallCase{"SoftKeepsHardFailure", false, plenko::ds::PERMISSION_DENIED,
                                      plenko::ds::PRECONDITION_FAILED,
                                      plenko::ds::PERMISSION_DENIED},
                      PushOverallCase{"HardReplacesHard", false, plenko::ds::PERMISSION_DENIED,
                                      plenko::ds::INVALID_ARGUMENT, plenko::ds::INVALID_ARGUMENT},
                      PushOverallCase{"FatalQuotaIsKept", true, plenko::ds::QUOTA_EXCEEDED,
                                      plenko::ds::AUTH_ERROR, plenko::ds::QUOTA_EXCEEDED},
                      PushOverallCase{"RetryableQuotaGivesWay", false, plenko::ds::QUOTA_EXCEEDED,
                                      plenko::ds::AUTH_ERROR, plenko::ds::AUTH_ERROR}),
    [](const ::testing::TestParamInfo<PushOverallCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sync
}  // namespace ombrel
