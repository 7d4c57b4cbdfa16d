#include "client/proto/operation.pb.h"

#include <gtest/gtest.h>

#include <string>

#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::Bytes;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::Hex;

// Operations are stored one per row of the item store: the numbers are a file format.
TEST(OperationTest, SchemaContract) {
  ExpectEnumValues(Operation::State_descriptor(), {{"QUEUED", 1},
                                                   {"PROCESSING", 2},
                                                   {"FAILED", 3},
                                                   {"UNKNOWN", 4},
                                                   {"COMPLETED", 5}});
  ExpectEnumValues(Operation::FailureSource_descriptor(),
                   {{"NO_FAILURE", 0}, {"LOCAL_FAILURE", 1}, {"CLOUD_FAILURE", 2}});
  ExpectFields(
      Operation::descriptor(),
      {
          {1, "id", "int64", "optional"},
          {2, "item_id", "string", "optional"},
          {3, "initial_item", "plenko.ds.Item", "optional"},
          {4, "final_item", "plenko.ds.Item", "optional"},
          {5, "state", "ombrel.Operation.State", "optional", "QUEUED"},
          {6, "predecessor", "int64", "repeated"},
          {7, "successor", "int64", "repeated"},
          {11, "update_last_viewed_by_me_date_millis", "bool", "optional"},
          {12, "source_item_id", "string", "optional"},
          {13, "request_descriptor", "plenko.ds.DataserviceRequestDescriptor", "optional"},
          {14, "content_upload", "ombrel.ContentUpload", "optional"},
          {15, "prefetched_id", "string", "optional"},
          {16, "last_local_modification_time", "int64", "optional"},
          {17, "stable_id", "int64", "optional"},
          {18, "source_stable_id", "int64", "optional"},
          {19, "failed_status", "plenko.ds.Status", "optional", "GENERIC_ERROR"},
          {20, "failed_try_count", "int64", "optional", "0"},
          {21, "shared_root_stable_id", "int64", "optional"},
          {22, "precondition_failed_count", "int64", "optional", "0"},
          {23, "failure_source", "ombrel.Operation.FailureSource", "optional", "NO_FAILURE"},
          {24, "confirmed", "bool", "optional"},
          {25, "failed_extended_status", "plenko.ds.ExtendedStatus", "optional"},
          {26, "reset_prefetched_id", "bool", "optional", "false"},
          {27, "update_all_metadata", "bool", "optional", "false"},
          {28, "user_requested", "bool", "optional", "false"},
          {29, "authorized_item_id", "plenko_storage.AuthorizedItemId", "repeated"},
      });
  EXPECT_FALSE(Operation::descriptor()->FindFieldByName("predecessor")->is_packed());
  EXPECT_FALSE(Operation::descriptor()->FindFieldByName("successor")->is_packed());
  ExpectFields(ContentUpload::descriptor(),
               {
                   {10, "resumable_upload_url", "string", "optional"},
                   {11, "content_entry", "ombrel.LocalContentEntry", "optional"},
                   {12, "title", "string", "optional"},
               });
}

TEST(OperationTest, DefaultOperationReadsDefaultsWithoutPresenceAndWritesNothing) {
  const Operation operation;
  EXPECT_EQ(operation.state(), Operation::QUEUED);
  EXPECT_EQ(operation.failed_status(), plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(operation.failure_source(), Operation::NO_FAILURE);
  EXPECT_EQ(operation.failed_try_count(), 0);
  EXPECT_EQ(operation.precondition_failed_count(), 0);
  EXPECT_FALSE(operation.user_requested());
  EXPECT_FALSE(operation.has_state());
  EXPECT_FALSE(operation.has_failed_status());
  EXPECT_FALSE(operation.has_failure_source());
  EXPECT_TRUE(operation.IsInitialized());
  EXPECT_EQ(operation.SerializePartialAsString(), "");
}

TEST(OperationTest, LinksAreWrittenUnpackedAndPackedInputIsAccepted) {
  Operation operation;
  operation.set_id(9);
  operation.add_predecessor(3);
  operation.add_predecessor(5);
  operation.add_successor(12);
  EXPECT_EQ(Hex(operation.SerializePartialAsString()), "08 09 30 03 30 05 38 0C");

  Operation packed;
  ASSERT_TRUE(packed.ParseFromString(Bytes({0x08, 0x09, 0x32, 0x02, 0x03, 0x05, 0x38, 0x0C})));
  EXPECT_EQ(Hex(packed.SerializePartialAsString()), "08 09 30 03 30 05 38 0C");
}

TEST(OperationTest, StoredRowRoundTripsWithFailureDetailAndContentUpload) {
  Operation operation;
  operation.set_id(4);
  operation.set_stable_id(120);
  operation.set_state(Operation::FAILED);
  operation.set_failure_source(Operation::CLOUD_FAILURE);
  operation.set_failed_status(plenko::ds::PRECONDITION_FAILED);
  operation.mutable_failed_extended_status()->set_http_code(412);
  operation.mutable_initial_item()->set_id("a");
  operation.mutable_final_item()->set_id("a");
  operation.mutable_final_item()->set_title("b.txt");
  ContentUpload* upload = operation.mutable_content_upload();
  upload->set_title("b.txt");
  upload->mutable_content_entry()->set_id(77);
  upload->mutable_content_entry()->set_revision_size(1024);

  Operation read;
  ASSERT_TRUE(read.ParseFromString(operation.SerializePartialAsString()));
  EXPECT_EQ(read.SerializePartialAsString(), operation.SerializePartialAsString());
  EXPECT_EQ(read.failed_status(), plenko::ds::PRECONDITION_FAILED);
  EXPECT_EQ(read.content_upload().content_entry().id(), 77);

  // An item without its required id makes the whole operation uninitialised.
  read.mutable_initial_item()->clear_id();
  EXPECT_FALSE(read.IsInitialized());
}

TEST(OperationTest, UndeclaredEnumNumbersReadAsDefaults) {
  // state 9, failed_status 0, failure_source 3.
  const std::string wire = Bytes({0x28, 0x09, 0x98, 0x01, 0x00, 0xB8, 0x01, 0x03});
  Operation operation;
  ASSERT_TRUE(operation.ParseFromString(wire));
  EXPECT_FALSE(operation.has_state());
  EXPECT_FALSE(operation.has_failed_status());
  EXPECT_FALSE(operation.has_failure_source());
  EXPECT_EQ(operation.state(), Operation::QUEUED);
  EXPECT_EQ(operation.failed_status(), plenko::ds::GENERIC_ERROR);
  EXPECT_EQ(operation.GetReflection()->GetUnknownFields(operation).field_count(), 3);
}

}  // namespace
}  // namespace ombrel
