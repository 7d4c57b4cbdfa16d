// Tests of the viewed-only and machine-root predicates of mutation requests.

#include "client/sync/mutation_request_predicates.h"

#include <string>

#include "client/sync/text_proto_for_test.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace sync {
namespace {

using testing_support::ParseTextProto;

struct PredicateCase {
  const char* name;
  const char* request;
  bool expected;
};

class ViewedOnlyRequestTest : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(ViewedOnlyRequestTest, RecognisesOnlyRequestsThatMarkTheItemViewed) {
  const MutateItemRequest request = ParseTextProto<MutateItemRequest>(GetParam().request);
  EXPECT_EQ(IsUpdateLastViewedOnlyRequest(request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewedOnlyRequestTest,
    ::testing::Values(
        PredicateCase{"Bare",
                      "type: UPDATE_ITEM id: 'a' update_last_viewed_by_me_date_millis: true", true},
        PredicateCase{"WithEveryAddressingField",
                      "type: UPDATE_ITEM id: 'a' update_last_viewed_by_me_date_millis: true "
                      "last_viewed_by_me_date_millis: 5 stable_id: 7 etag: 'e' "
                      "spaces { space: PLENKO } spaces { space: ZARNOK_LUMBRA } "
                      "request_descriptor { open_plenko: true } subscribed: true",
                      true},
        PredicateCase{"FlagFalse",
                      "type: UPDATE_ITEM id: 'a' update_last_viewed_by_me_date_millis: false",
                      false},
        PredicateCase{"FlagAbsent", "type: UPDATE_ITEM id: 'a' last_viewed_by_me_date_millis: 5",
                      false},
        PredicateCase{"SubscribedFalseExplicitly",
                      "type: UPDATE_ITEM id: 'a' update_last_viewed_by_me_date_millis: true "
                      "subscribed: false",
                      false},
        PredicateCase{"AlsoRenames",
                      "type: UPDATE_ITEM id: 'a' update_last_viewed_by_me_date_millis: true "
                      "title: 'new'",
                      false},
        PredicateCase{"AlsoSetsAProperty",
                      "type: UPDATE_ITEM id: 'a' update_last_viewed_by_me_date_millis: true "
                      "property_to_remove: 'pinned'",
                      false},
        PredicateCase{"CreateType",
                      "type: CREATE_ITEM id: 'a' update_last_viewed_by_me_date_millis: true",
                      false},
        PredicateCase{"TypeMissing", "id: 'a' update_last_viewed_by_me_date_millis: true", false}),
    [](const ::testing::TestParamInfo<PredicateCase>& info) { return info.param.name; });

class MachineRootRequestTest : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(MachineRootRequestTest, LooksForTheExactFeature) {
  const MutateItemRequest request = ParseTextProto<MutateItemRequest>(GetParam().request);
  EXPECT_EQ(IsMachineRootRequest(request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineRootRequestTest,
    ::testing::Values(
        PredicateCase{"NoFeatures", "type: CREATE_ITEM", false},
        PredicateCase{"Only", "type: CREATE_ITEM folder_features: 'machineRoot'", true},
        PredicateCase{"BehindOthers",
                      "type: CREATE_ITEM folder_features: 'x' folder_features: 'machineRoot'",
                      true},
        PredicateCase{"OtherCase", "type: CREATE_ITEM folder_features: 'MachineRoot'", false},
        PredicateCase{"Prefix", "type: CREATE_ITEM folder_features: 'machineRoots'", false}),
    [](const ::testing::TestParamInfo<PredicateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sync
}  // namespace ombrel
