#include <gtest/gtest.h>

#include <string>

#include "client/proto/activity_minimal.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace ombrel {
namespace {

using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::FromHex;
using plenko::ds::schema_testing::Hex;

TEST(ActivityMinimalTest, SchemaContract) {
  ExpectFields(ActivityQueryRequest::descriptor(),
               {
                   {1, "id", "string", "optional"},
                   {2, "recursive", "bool", "optional", "false"},
                   {3, "request_descriptor", "plenko.ds.DataserviceRequestDescriptor", "optional"},
                   {4, "times", "plenko.ds.DateSpec", "repeated"},
                   {5, "included_actions", "ombrel.ActivityQueryRequest.ActionType", "repeated"},
                   {6, "excluded_actions", "ombrel.ActivityQueryRequest.ActionType", "repeated"},
               });
  ExpectFields(ActivityQueryResponse::descriptor(),
               {
                   {1, "status", "plenko.ds.Status", "optional"},
                   {2, "activities", "ombrel.PlenkoActivity", "repeated"},
                   {3, "error_message", "string", "optional"},
                   {4, "next_page_token", "string", "optional"},
               });
  ExpectFields(PlenkoActivity::descriptor(),
               {
                   {1, "primary_action", "ombrel.ActionDetail", "optional"},
                   {2, "actions", "ombrel.ActionDetail", "repeated"},
                   {3, "actors", "ombrel.ActionActor", "repeated"},
                   {4, "targets", "plenko.ds.Item", "repeated"},
               });
  ExpectFields(ActionActor::descriptor(),
               {
                   {1, "anonymous", "ombrel.AnonymousActor", "oneof action_actor"},
                   {2, "user", "plenko.ds.Permission", "oneof action_actor"},
               });
  ExpectFields(ActionDetail::descriptor(),
               {
                   {1, "create", "ombrel.CreateAction", "oneof action_detail"},
                   {2, "edit", "ombrel.EditAction", "oneof action_detail"},
                   {3, "move", "ombrel.MoveAction", "oneof action_detail"},
                   {4, "rename", "ombrel.RenameAction", "oneof action_detail"},
                   {5, "delete", "ombrel.DeleteAction", "oneof action_detail"},
                   {6, "restore", "ombrel.RestoreAction", "oneof action_detail"},
                   {7, "permission_change", "ombrel.PermissionChangeAction", "oneof action_detail"},
               });
  ExpectFields(MoveAction::descriptor(), {
                                             {1, "added_parents", "plenko.ds.Item", "repeated"},
                                             {2, "removed_parents", "plenko.ds.Item", "repeated"},
                                         });
  ExpectFields(RenameAction::descriptor(), {
                                               {1, "old_title", "string", "optional"},
                                               {2, "new_title", "string", "optional"},
                                           });
  ExpectFields(PermissionChangeAction::descriptor(),
               {
                   {1, "added_permissions", "plenko.ds.Permission", "repeated"},
                   {2, "removed_permissions", "plenko.ds.Permission", "repeated"},
               });
  // The names go to the service's activity query as text.
  ExpectEnumValues(ActivityQueryRequest::ActionType_descriptor(), {{"UNKNOWN", 0},
                                                                   {"CREATE", 1},
                                                                   {"EDIT", 2},
                                                                   {"MOVE", 3},
                                                                   {"RENAME", 4},
                                                                   {"DELETE", 5},
                                                                   {"RESTORE", 6},
                                                                   {"PERMISSION_CHANGE", 7}});
  EXPECT_FALSE(
      ActivityQueryRequest::descriptor()->FindFieldByName("included_actions")->is_packed());
  for (const char* empty :
       {"AnonymousActor", "CreateAction", "EditAction", "DeleteAction", "RestoreAction"}) {
    const auto* d = ActivityQueryRequest::descriptor()->file()->FindMessageTypeByName(empty);
    ASSERT_NE(d, nullptr) << empty;
    EXPECT_EQ(d->field_count(), 0) << empty;
  }
}

TEST(ActivityMinimalTest, PresenceAndDefaults) {
  ActivityQueryResponse response;
  EXPECT_EQ(response.status(), plenko::ds::SUCCESS);
  EXPECT_EQ(response.SerializePartialAsString(), "");

  ActivityQueryRequest request;
  EXPECT_FALSE(request.recursive());
  request.set_recursive(false);
  EXPECT_EQ(Hex(request.SerializePartialAsString()), "10 00");

  ActionActor actor;
  actor.mutable_anonymous();
  EXPECT_EQ(Hex(actor.SerializePartialAsString()), "0A 00");
}

TEST(ActivityMinimalTest, ActionListsAreWrittenUnpackedAndReadEitherWay) {
  ActivityQueryRequest request;
  request.add_included_actions(ActivityQueryRequest::CREATE);
  request.add_included_actions(ActivityQueryRequest::RENAME);
  EXPECT_EQ(Hex(request.SerializePartialAsString()), "28 01 28 04");

  ActivityQueryRequest packed;
  ASSERT_TRUE(packed.ParsePartialFromString(FromHex("2A 02 01 04")));
  EXPECT_EQ(Hex(packed.SerializePartialAsString()), "28 01 28 04");

  ActivityQueryRequest unknown;
  ASSERT_TRUE(unknown.ParsePartialFromString(FromHex("28 09")));
  EXPECT_EQ(unknown.included_actions_size(), 0);
  EXPECT_EQ(Hex(unknown.SerializePartialAsString()), "28 09");
}

TEST(ActivityMinimalTest, LaterOneofMemberReplacesTheEarlierOne) {
  ActionDetail detail;
  ASSERT_TRUE(detail.ParsePartialFromString(FromHex("1A 00 22 00")));
  EXPECT_EQ(detail.action_detail_case(), ActionDetail::kRename);
  EXPECT_FALSE(detail.has_move());
  // `delete` is a C++ keyword: the accessors carry a trailing underscore.
  detail.mutable_delete_();
  EXPECT_EQ(detail.action_detail_case(), ActionDetail::kDelete);
}

TEST(ActivityMinimalTest, ItemsWithoutIdsFailTheInitializationTest) {
  ActivityQueryResponse response;
  PlenkoActivity* activity = response.add_activities();
  activity->add_actors()->mutable_user();  // permissions never make a message uninitialized
  activity->mutable_primary_action()->mutable_permission_change()->add_added_permissions();
  EXPECT_TRUE(response.IsInitialized());
  plenko::ds::Item* target = activity->add_targets();
  EXPECT_FALSE(activity->IsInitialized());
  EXPECT_FALSE(response.IsInitialized());
  target->set_id("i");
  EXPECT_TRUE(response.IsInitialized());

  ActionDetail move;
  move.mutable_move()->add_added_parents();
  EXPECT_FALSE(move.IsInitialized());

  ActivityQueryRequest request;
  request.add_times()->set_date_millis(1);
  EXPECT_FALSE(request.IsInitialized());
}

TEST(ActivityMinimalTest, ActionTypeNames) {
  EXPECT_EQ(ActivityQueryRequest::ActionType_Name(ActivityQueryRequest::PERMISSION_CHANGE),
            "PERMISSION_CHANGE");
  EXPECT_EQ(ActivityQueryRequest::ActionType_Name(static_cast<ActivityQueryRequest::ActionType>(8)),
            "");
}

}  // namespace
}  // namespace ombrel
