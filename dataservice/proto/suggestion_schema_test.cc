// Contract and wire tests of the item-suggestion schema. Actions are stored inside every item
// record, so their bytes are a stored format.

#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/item_suggest.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeEnumWithReserved;
using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(SuggestionSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*Action::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/formatting.proto
import dataservice/proto/permission.proto
messages: Action Justification DocumentAnnotelAction DocumentShareAction DocumentViewAction EmailViewAction CalendarEventAction DocumentWorkspaceAction DocumentTopicAction PopularDocumentAction CollaboratorActivityAction FormResponseAction PredictionSessionId SessionId EventIdMessage CreateUserFeedbackRequest CreateUserFeedbackResponse UserFeedback FeedbackItem ClientInfo
enums:
)");
  ExpectContracts({
      {Action::descriptor(),
       R"(reserved 1
2 document_annotel_action optional plenko.ds.DocumentAnnotelAction
3 document_view_action optional plenko.ds.DocumentViewAction
4 document_share_action optional plenko.ds.DocumentShareAction
5 email_view_action optional plenko.ds.EmailViewAction
6 calendar_event_action optional plenko.ds.CalendarEventAction
7 document_workspace_action optional plenko.ds.DocumentWorkspaceAction
8 document_topic_action optional plenko.ds.DocumentTopicAction
9 popular_document_action optional plenko.ds.PopularDocumentAction
10 collaborator_activity_action optional plenko.ds.CollaboratorActivityAction
11 form_response_action optional plenko.ds.FormResponseAction
oneof action_detail: document_annotel_action document_view_action document_share_action email_view_action calendar_event_action document_workspace_action document_topic_action popular_document_action collaborator_activity_action form_response_action
)"},
      {Action_AcceptSuggestion::descriptor(), ""},
      {Action_AddToWorkspace::descriptor(), ""},
      {Action_Open::descriptor(), ""},
      {Action_OpenEmail::descriptor(), ""},
      {Action_OpenThread::descriptor(), ""},
      {Action_Present::descriptor(), ""},
      {Action_Reassign::descriptor(), ""},
      {Action_RejectSuggestion::descriptor(), ""},
      {Action_Reply::descriptor(), ""},
      {Action_Resolve::descriptor(), ""},
      {Action_ResponseToRequest::descriptor(), ""},
      {Action_ReviewEdits::descriptor(), ""},
      {Action_ShareWithAttendees::descriptor(), ""},
      {Action_SuggestedShare::descriptor(), ""},
      {Action_ViewCalendarEvent::descriptor(), ""},
      {Action_ViewResponses::descriptor(), ""},
      {Justification::descriptor(),
       R"(1 display_text optional plenko.ds.FormattedText
2 person repeated plenko.ds.Permission deprecated
3 primary_person optional plenko.ds.Permission
4 all_people optional plenko.ds.PermissionList
5 event_time_millis optional int64
6 justification_description optional plenko.ds.FormattedText
oneof person_info: primary_person all_people
)"},
      {DocumentAnnotelAction::descriptor(),
       R"(1 sub_action repeated plenko.ds.DocumentAnnotelAction.DocumentAnnotelSubAction
2 discussion_id optional string
3 post_id optional string
4 justification optional plenko.ds.Justification
5 anchor_text optional plenko.ds.FormattedText
)"},
      {DocumentAnnotelAction_DocumentAnnotelSubAction::descriptor(),
       R"(1 reply optional plenko.ds.Action.Reply
2 resolve optional plenko.ds.Action.Resolve
3 reassign optional plenko.ds.Action.Reassign
4 accept_suggestion optional plenko.ds.Action.AcceptSuggestion
5 reject_suggestion optional plenko.ds.Action.RejectSuggestion
6 open_thread optional plenko.ds.Action.OpenThread
oneof action: reply resolve reassign accept_suggestion reject_suggestion open_thread
)"},
      {DocumentShareAction::descriptor(),
       R"(reserved 1
2 sharee repeated plenko.ds.Permission
3 sharee_role optional plenko.ds.Role
4 sub_action repeated plenko.ds.DocumentShareAction.DocumentShareSubAction
5 justification optional plenko.ds.Justification
)"},
      {DocumentShareAction_DocumentShareSubAction::descriptor(),
       R"(1 suggested_share optional plenko.ds.Action.SuggestedShare
2 response_to_request optional plenko.ds.Action.ResponseToRequest
oneof action: suggested_share response_to_request
)"},
      {DocumentViewAction::descriptor(),
       R"(reserved 1
2 sub_action repeated plenko.ds.DocumentViewAction.DocumentViewSubAction
3 justification repeated plenko.ds.Justification
)"},
      {DocumentViewAction_DocumentViewSubAction::descriptor(),
       R"(1 open optional plenko.ds.Action.Open
2 review_edits optional plenko.ds.Action.ReviewEdits
oneof action: open review_edits
)"},
      {EmailViewAction::descriptor(),
       R"(reserved 1
2 sub_action repeated plenko.ds.EmailViewAction.EmailViewSubAction
3 justification optional plenko.ds.Justification
)"},
      {EmailViewAction_EmailViewSubAction::descriptor(),
       R"(1 open optional plenko.ds.Action.OpenEmail
oneof action: open
)"},
      {CalendarEventAction::descriptor(),
       R"(1 sub_action repeated plenko.ds.CalendarEventAction.CalendarEventSubAction
2 event_id optional string
3 justification optional plenko.ds.Justification
4 guest_count optional int32
)"},
      {CalendarEventAction_CalendarEventSubAction::descriptor(),
       R"(1 view_calendar_event optional plenko.ds.Action.ViewCalendarEvent
2 share_with_attendees optional plenko.ds.Action.ShareWithAttendees
3 present optional plenko.ds.Action.Present
4 open_document optional plenko.ds.Action.Open
oneof action: view_calendar_event share_with_attendees present open_document
)"},
      {DocumentWorkspaceAction::descriptor(),
       R"(1 sub_action repeated plenko.ds.DocumentWorkspaceAction.DocumentWorkspaceSubAction
2 workspace_id optional string
3 justification optional plenko.ds.Justification
)"},
      {DocumentWorkspaceAction_DocumentWorkspaceSubAction::descriptor(),
       R"(1 add_to_workspace optional plenko.ds.Action.AddToWorkspace
oneof action: add_to_workspace
)"},
      {DocumentTopicAction::descriptor(),
       R"(1 sub_action repeated plenko.ds.DocumentTopicAction.DocumentTopicSubAction
2 justification optional plenko.ds.Justification
)"},
      {DocumentTopicAction_DocumentTopicSubAction::descriptor(),
       R"(1 open_document optional plenko.ds.Action.Open
oneof action: open_document
)"},
      {PopularDocumentAction::descriptor(),
       R"(1 sub_action repeated plenko.ds.PopularDocumentAction.PopularDocumentSubAction
2 justification optional plenko.ds.Justification
)"},
      {PopularDocumentAction_PopularDocumentSubAction::descriptor(),
       R"(1 open_document optional plenko.ds.Action.Open
oneof action: open_document
)"},
      {CollaboratorActivityAction::descriptor(),
       R"(1 sub_action repeated plenko.ds.CollaboratorActivityAction.CollaboratorActivitySubAction
2 justification optional plenko.ds.Justification
)"},
      {CollaboratorActivityAction_CollaboratorActivitySubAction::descriptor(),
       R"(1 open_document optional plenko.ds.Action.Open
oneof action: open_document
)"},
      {FormResponseAction::descriptor(),
       R"(1 sub_action repeated plenko.ds.FormResponseAction.FormResponseSubAction
2 justification repeated plenko.ds.Justification
)"},
      {FormResponseAction_FormResponseSubAction::descriptor(),
       R"(1 open_document optional plenko.ds.Action.Open
2 view_responses optional plenko.ds.Action.ViewResponses
oneof action: open_document view_responses
)"},
      {PredictionSessionId::descriptor(),
       R"(1 event_id optional plenko.ds.EventIdMessage
)"},
      {SessionId::descriptor(),
       R"(enum QuarnClientId: UNSPECIFIED_CLIENT=0 DEFAULT_CLIENT=102 QUICK_ACCESS_CLIENT=110 PLENKO_ZERO_STATE_SEARCH_CLIENT=113 PLENKO_PRIORITY=116 PLENKO_WORKSPACES_CLIENT=117 PLENKO_EMBEDDING_WORKSPACES_CLIENT=127 PLENKO_ITEMS_FOR_WORKSPACE_CLIENT=126 PLENKO_PEOPLE_CLIENT=118 PLENKO_PEOPLE_WITH_ACTIONS_CLIENT=119 PLENKO_WORKING_SET_CLIENT=122 SMART_TASKS_CLIENT=123 PLENKO_PEOPLE_FOR_DOCUMENT_SHARING_CLIENT=125 PLENKO_PRIORITY_ANNOTEL=131 LINKIFY_FOR_EMAIL=140
1 quarn_client_ids repeated plenko.ds.SessionId.QuarnClientId
2 event_id optional plenko.ds.EventIdMessage
)"},
      {EventIdMessage::descriptor(),
       R"(1 time_usec optional int64
2 server_ip optional fixed32
3 process_id optional fixed32
)"},
      {CreateUserFeedbackRequest::descriptor(),
       R"(1 user_feedback repeated plenko.ds.UserFeedback
)"},
      {CreateUserFeedbackResponse::descriptor(), ""},
      {UserFeedback::descriptor(),
       R"(enum Feature: UNSPECIFIED=0 PRIORITY_ITEM=1 SUGGESTED_WORKSPACE=2 QUICK_ACCESS=3
1 feature optional plenko.ds.UserFeedback.Feature
2 feedback_item optional plenko.ds.FeedbackItem
)"},
      {FeedbackItem::descriptor(),
       R"(enum Type: UNSPECIFIED_FEEDBACK=0 IMPLICIT_REJECT=1 NOT_HELPFUL_RIGHT_NOW=2
1 type optional plenko.ds.FeedbackItem.Type
2 item_id optional string
3 child_item repeated plenko.ds.FeedbackItem
)"},
      {ClientInfo::descriptor(),
       R"(reserved 2 4 6 7
enum PlatformType: UNSPECIFIED_PLATFORM=0 MOBRIX=1 IOS=2 FERULO_OS=6 WEB_DESKTOP=3 WEB_MOBILE=4 PIPELINE=5
enum ScenarioType: UNSPECIFIED_SCENARIO=0 QUICK_ACCESS=1 ONE_PICK=2 PLENKO_PEOPLE=4 PLENKO_PEOPLE_WITH_ACTIONS=8 ZERO_STATE_SEARCH=9 PROTOTYPE=12 RANKED_ACTION_ITEMS=13 PLENKO_WORKING_SET=22 PLENKO_WORKSPACES=14 PLENKO_WORKSPACES_FOR_ITEM=15 ITEMS_FOR_PLENKO_WORKSPACE=16 PLENKO_PRIORITY=19 CONTENT_FOR_WENDAL=21 PLENKO_PEOPLE_FOR_DOCUMENT_SHARING=24 KERROW_PEOPLE_SEARCH=30 PLENKO_CATEGORIES_FOR_SEARCH=32 PLENKO_TEMPLATE_CLUSTERING=33 LINKIFY_FOR_WENDAL=34 DRUSK=35 CHAT_FILES=36 FERULO_OS_ZSS_FILES=37 SPARK=5 SMART_TASKS=11 PLENKO_SERENDIPITOUS_DISCOVERY=17 APPS_USER_CONTEXT=18 CONTENT_FOR_EMAIL=20 CONTENT_FOR_MEETING=23 MEDIA_FOR_EMAIL=25 CONTENT_FOR_MEETING_GRID_VIEW=26 PREDICTED_TASKS=27 LINKIFY_FOR_EMAIL=28 POSTREL_ZERO_STATE_SEARCH=29 POSTREL_ZERO_STATE_SEARCH_NATIVE_RESULTS=31
enum RequestType: UNSPECIFIED_REQUEST_TYPE=0 LIVE_REQUEST=1 BACKGROUND_REQUEST=2 SHADOW_TRAFFIC=3 CACHE_WARMING=4 OFFLINE_EVALUATION=5
1 platform_type optional plenko.ds.ClientInfo.PlatformType
3 scenario_type optional plenko.ds.ClientInfo.ScenarioType
5 language_code optional string
8 request_type optional plenko.ds.ClientInfo.RequestType
)"},
  });
}

TEST(SuggestionSchemaTest, ReservedAndDeprecatedEnumerationValues) {
  EXPECT_EQ(DescribeEnumWithReserved(*SessionId_QuarnClientId_descriptor()),
            "UNSPECIFIED_CLIENT=0 DEFAULT_CLIENT=102 QUICK_ACCESS_CLIENT=110 "
            "PLENKO_ZERO_STATE_SEARCH_CLIENT=113 PLENKO_PRIORITY=116 PLENKO_WORKSPACES_CLIENT=117 "
            "PLENKO_EMBEDDING_WORKSPACES_CLIENT=127 PLENKO_ITEMS_FOR_WORKSPACE_CLIENT=126 "
            "PLENKO_PEOPLE_CLIENT=118 PLENKO_PEOPLE_WITH_ACTIONS_CLIENT=119 "
            "PLENKO_WORKING_SET_CLIENT=122 SMART_TASKS_CLIENT=123 "
            "PLENKO_PEOPLE_FOR_DOCUMENT_SHARING_CLIENT=125 PLENKO_PRIORITY_ANNOTEL=131 "
            "LINKIFY_FOR_EMAIL=140 reserved 120 132 133 141");
  const auto* scenario = ClientInfo_ScenarioType_descriptor();
  EXPECT_EQ(DescribeEnumWithReserved(*scenario).substr(DescribeEnumWithReserved(*scenario).find(" reserved")),
            " reserved 3 6 7 10");
  std::string deprecated;
  for (int i = 0; i < scenario->value_count(); ++i) {
    if (scenario->value(i)->options().deprecated()) deprecated += scenario->value(i)->name() + " ";
  }
  EXPECT_EQ(deprecated,
            "SPARK SMART_TASKS PLENKO_SERENDIPITOUS_DISCOVERY APPS_USER_CONTEXT CONTENT_FOR_EMAIL "
            "CONTENT_FOR_MEETING MEDIA_FOR_EMAIL CONTENT_FOR_MEETING_GRID_VIEW PREDICTED_TASKS "
            "LINKIFY_FOR_EMAIL POSTREL_ZERO_STATE_SEARCH POSTREL_ZERO_STATE_SEARCH_NATIVE_RESULTS ");
}

TEST(SuggestionSchemaTest, ActionBytesAndOneofLastMemberWins) {
  Action action;
  EXPECT_EQ(WireHex(action), "");
  action.mutable_document_view_action()->add_sub_action()->mutable_open();
  EXPECT_EQ(WireHex(action), "1A 04 12 02 0A 00");

  Action parsed;
  ASSERT_TRUE(ParseHex("12 00 2A 00", &parsed));
  EXPECT_EQ(parsed.action_detail_case(), Action::kEmailViewAction);
  EXPECT_FALSE(parsed.has_document_annotel_action());

  // A repeated member merges its occurrences.
  ASSERT_TRUE(ParseHex("22 02 12 00 22 04 12 00 22 00", &parsed));
  EXPECT_EQ(parsed.document_share_action().sharee_size(), 2);
  EXPECT_EQ(parsed.document_share_action().sub_action_size(), 1);

  // The retired number 1 stays an unknown field, written after the member.
  ASSERT_TRUE(ParseHex("08 01 1A 00", &parsed));
  EXPECT_EQ(WireHex(parsed), "1A 00 08 01");

  Action target;
  target.mutable_document_view_action()->add_sub_action();
  Action source;
  source.mutable_document_share_action()->set_sharee_role(WRITER);
  target.MergeFrom(source);
  EXPECT_EQ(target.action_detail_case(), Action::kDocumentShareAction);
  EXPECT_EQ(WireHex(target), "22 02 18 03");
  target.MergeFrom(Action());
  EXPECT_EQ(target.action_detail_case(), Action::kDocumentShareAction);
}

TEST(SuggestionSchemaTest, SubActionsAndKinds) {
  CalendarEventAction_CalendarEventSubAction sub;
  ASSERT_TRUE(ParseHex("1A 00 22 00", &sub));
  EXPECT_EQ(sub.action_case(), 4);
  EXPECT_FALSE(sub.has_present());

  DocumentTopicAction topic;
  topic.add_sub_action()->mutable_open_document();
  EXPECT_EQ(WireHex(topic), "0A 02 0A 00");

  CalendarEventAction calendar;
  calendar.set_guest_count(-1);
  EXPECT_EQ(WireHex(calendar), "20 FF FF FF FF FF FF FF FF FF 01");
  CalendarEventAction parsed;
  ASSERT_TRUE(ParseHex("2A 00 20 FF FF FF FF FF FF FF FF FF 01", &parsed));  // field 5 is not declared
  EXPECT_EQ(parsed.guest_count(), -1);
  EXPECT_EQ(WireHex(parsed), "20 FF FF FF FF FF FF FF FF FF 01 2A 00");
}

TEST(SuggestionSchemaTest, ShareRoleHasNoZeroAndKeepsUndeclaredNumbers) {
  DocumentShareAction share;
  EXPECT_EQ(share.sharee_role(), OWNER);
  EXPECT_EQ(WireHex(share), "");
  share.set_sharee_role(WRITER);
  EXPECT_EQ(WireHex(share), "18 03");
  DocumentShareAction parsed;
  ASSERT_TRUE(ParseHex("18 09", &parsed));
  EXPECT_FALSE(parsed.has_sharee_role());
  EXPECT_EQ(WireHex(parsed), "18 09");
}

TEST(SuggestionSchemaTest, JustificationPeople) {
  Justification justification;
  // primary_person, then all_people, then a deprecated person element.
  ASSERT_TRUE(ParseHex("1A 00 22 00 12 00", &justification));
  EXPECT_EQ(justification.person_info_case(), Justification::kAllPeople);
  EXPECT_FALSE(justification.has_primary_person());
  justification.set_event_time_millis(-1);
  EXPECT_EQ(WireHex(justification), "12 00 22 00 28 FF FF FF FF FF FF FF FF FF 01");
}

TEST(SuggestionSchemaTest, SessionIdClientIdsPackedOrNot) {
  SessionId session;
  // 102, 110 as single elements, then a packed run of 113, 999 (undeclared) and 116.
  ASSERT_TRUE(ParseHex("08 66 08 6E 0A 04 71 E7 07 74", &session));
  ASSERT_EQ(session.quarn_client_ids_size(), 4);
  EXPECT_EQ(session.quarn_client_ids(2), SessionId::PLENKO_ZERO_STATE_SEARCH_CLIENT);
  EXPECT_EQ(session.quarn_client_ids(3), SessionId::PLENKO_PRIORITY);
  EXPECT_EQ(WireHex(session), "08 66 08 6E 08 71 08 74 08 E7 07");

  SessionId other;
  other.add_quarn_client_ids(SessionId::DEFAULT_CLIENT);
  session.MergeFrom(other);
  EXPECT_EQ(session.quarn_client_ids_size(), 5);
}

TEST(SuggestionSchemaTest, ClientInfoScenariosAndFieldOrder) {
  for (int n : {5, 11, 37}) EXPECT_TRUE(ClientInfo_ScenarioType_IsValid(n)) << n;
  for (int n : {3, 6, 7, 10, 38, -1}) EXPECT_FALSE(ClientInfo_ScenarioType_IsValid(n)) << n;
  ClientInfo parsed;
  ASSERT_TRUE(ParseHex("18 0A", &parsed));
  EXPECT_FALSE(parsed.has_scenario_type());
  EXPECT_EQ(WireHex(parsed), "18 0A");

  // The quick-access client description, set in another order than it is written.
  ClientInfo info;
  info.set_request_type(ClientInfo::LIVE_REQUEST);
  info.set_language_code("en");
  info.set_platform_type(ClientInfo::WEB_DESKTOP);
  info.set_scenario_type(ClientInfo::QUICK_ACCESS);
  EXPECT_EQ(WireHex(info), "08 03 18 01 2A 02 65 6E 40 01");
  // The service receives these values by name.
  EXPECT_EQ(ClientInfo::PlatformType_Name(info.platform_type()), "WEB_DESKTOP");
  EXPECT_EQ(ClientInfo::ScenarioType_Name(info.scenario_type()), "QUICK_ACCESS");
  EXPECT_EQ(ClientInfo::RequestType_Name(info.request_type()), "LIVE_REQUEST");
}

TEST(SuggestionSchemaTest, EventIdAndFeedbackBytes) {
  EventIdMessage event;
  event.set_server_ip(0x01020304);
  event.set_time_usec(-1);
  EXPECT_EQ(WireHex(event), "08 FF FF FF FF FF FF FF FF FF 01 15 04 03 02 01");

  UserFeedback feedback;
  EXPECT_EQ(WireHex(feedback), "");
  feedback.set_feature(UserFeedback::UNSPECIFIED);
  EXPECT_EQ(WireHex(feedback), "08 00");

  FeedbackItem tree;
  tree.set_item_id("a");
  FeedbackItem* child = tree.add_child_item();
  child->set_type(FeedbackItem::IMPLICIT_REJECT);
  child->add_child_item()->set_item_id("c");
  const std::string hex = WireHex(tree);
  EXPECT_EQ(hex, "12 01 61 1A 07 08 01 1A 03 12 01 63");
  FeedbackItem parsed;
  ASSERT_TRUE(ParseHex(hex, &parsed));
  EXPECT_EQ(parsed.child_item(0).child_item(0).item_id(), "c");
}

}  // namespace
}  // namespace plenko::ds
