// Contract and initialization tests of the capability-check messages.

#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/capability_checking.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(CapabilityCheckSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*CapabilityCheckRequest::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/item.proto
import apps/jspb/jspb.proto
messages: CapabilityCheckRequest CapabilityCheckResponse
enums:
)");
  ExpectContracts({
      {CapabilityCheckRequest::descriptor(),
       R"(1 item optional plenko.ds.Item
2 parents repeated plenko.ds.Item
3 my_plenko_root_id optional string
4 destination optional plenko.ds.Item
5 ignore_parents optional bool
)"},
      {CapabilityCheckResponse::descriptor(),
       R"(enum Status: UNKNOWN_RESULT=0 SUCCESS=1 PERMISSION_DENIED=2 INVALID_ARGUMENT=3 SUCCESS_WILL_NOT_OWN=4 FOLDER_MOVE_NOT_SUPPORTED=5 UNOWNED_MOVE_NOT_SUPPORTED=6 TEAM_PLENKO_ITEM_MOVE_NOT_SUPPORTED=7
1 status required plenko.ds.CapabilityCheckResponse.Status
)"},
  });
}

// The verdict is its own enumeration, not plenko.ds.Status: PERMISSION_DENIED is 2 here.
TEST(CapabilityCheckSchemaTest, VerdictIsRequiredAndSeparateFromStatus) {
  EXPECT_EQ(CapabilityCheckResponse::PERMISSION_DENIED, 2);
  EXPECT_EQ(CapabilityCheckResponse::INVALID_ARGUMENT, 3);

  CapabilityCheckResponse response;
  EXPECT_EQ(response.status(), CapabilityCheckResponse::UNKNOWN_RESULT);
  EXPECT_FALSE(response.IsInitialized());
  EXPECT_FALSE(CapabilityCheckResponse().ParseFromString(""));

  ASSERT_TRUE(ParseHex("08 08", &response));
  EXPECT_FALSE(response.IsInitialized());
  EXPECT_EQ(WireHex(response), "08 08");
  ASSERT_TRUE(ParseHex("08 07", &response));
  EXPECT_TRUE(response.IsInitialized());
  response.Clear();
  EXPECT_FALSE(response.IsInitialized());
}

TEST(CapabilityCheckSchemaTest, RequestIsInitializedWhenItsItemsAre) {
  CapabilityCheckRequest request;
  EXPECT_TRUE(request.IsInitialized());
  EXPECT_EQ(WireHex(request), "");

  request.add_parents();
  EXPECT_FALSE(request.IsInitialized());
  request.mutable_parents(0)->set_id("p");
  EXPECT_TRUE(request.IsInitialized());
  request.mutable_destination();
  EXPECT_FALSE(request.IsInitialized());
  request.clear_destination();

  request.mutable_item()->set_id("i");
  request.set_my_plenko_root_id("r");
  request.set_ignore_parents(false);
  EXPECT_EQ(WireHex(request), "0A 03 0A 01 69 12 03 0A 01 70 1A 01 72 28 00");
}

}  // namespace
}  // namespace plenko::ds
