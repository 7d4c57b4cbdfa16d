// Contract and wire tests of the workspace schema. The local store keeps each Workspace
// serialized whole, so its bytes are a stored format.

#include <string>

#include <gtest/gtest.h>

#include "apps/jspb/jspb.pb.h"
#include "dataservice/proto/schema_contract_testing.h"
#include "dataservice/proto/workspace.pb.h"
#include "frameworks/client/data/data_annotation.pb.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeEnum;
using schema_testing::DescribeFile;
using schema_testing::DeterministicWireHex;
using schema_testing::ExpectContracts;
using schema_testing::ExpectRoundTrips;
using schema_testing::FromHex;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(WorkspaceSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*Workspace::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/dataservice_request_descriptor.proto
import dataservice/proto/delta_type.proto
import dataservice/proto/item.proto
import dataservice/proto/status.proto
import dataservice/proto/query.proto
import dataservice/proto/item_suggest.proto
import apps/jspb/jspb.proto
messages: Workspace SuggestedWorkspace DeltaWorkspace DeltaSuggestedWorkspace WorkspaceQueryRequest WorkspaceSortSpec WorkspaceQueryResponse WorkspaceQueryDeltaResponse SuggestedWorkspaceQueryRequest SuggestedWorkspaceQueryResponse SuggestedWorkspaceQueryDeltaResponse SuggestedWorkspaceItemQueryRequest SuggestedWorkspaceItemQueryResponse SuggestedWorkspaceItemQueryDeltaResponse WorkspaceFindByIdsRequest WorkspaceFindByIdsResponse WorkspaceFindByIdsDeltaResponse CreateWorkspaceRequest DeleteWorkspaceRequest UpdateWorkspaceRequest MutateWorkspaceResponse WorkspaceChange
enums: WorkspaceQueryStrategy
)");
  ExpectContracts({
      {Workspace::descriptor(),
       R"(enum State: STATE_UNKNOWN=0 ACTIVE=1 ARCHIVED=2
1 id optional string
2 title optional string
3 create_time_millis optional int64
4 update_time_millis optional int64
5 state optional plenko.ds.Workspace.State
6 stable_id optional int64
)"},
      {SuggestedWorkspace::descriptor(),
       R"(1 suggestion_id optional string
2 title optional string
3 item repeated plenko.ds.Item
4 workspace_token optional string
5 justification optional plenko.ds.Justification
)"},
      {DeltaWorkspace::descriptor(),
       R"(1 type required plenko.ds.DeltaType
2 workspace optional plenko.ds.Workspace
3 prev_position optional int32
4 position optional int32
)"},
      {DeltaSuggestedWorkspace::descriptor(),
       R"(1 type required plenko.ds.DeltaType
2 workspace optional plenko.ds.SuggestedWorkspace
3 prev_position optional int32
4 position optional int32
)"},
      {WorkspaceQueryRequest::descriptor(),
       R"(1 state optional plenko.ds.Workspace.State
2 limit optional int32
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 cache_checking_strategy optional plenko.ds.WorkspaceQueryStrategy
5 sort_spec optional plenko.ds.WorkspaceSortSpec
)"},
      {WorkspaceSortSpec::descriptor(),
       R"(enum Type: TYPE_UNSPECIFIED=0 TITLE=1 MODIFIED_DATE=2
enum Direction: DIRECTION_UNSPECIFIED=0 ASCENDING=1 DESCENDING=2
1 type optional plenko.ds.WorkspaceSortSpec.Type
2 direction optional plenko.ds.WorkspaceSortSpec.Direction
)"},
      {WorkspaceQueryResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 workspace repeated plenko.ds.Workspace
3 error_message optional string
)"},
      {WorkspaceQueryDeltaResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 workspace repeated plenko.ds.DeltaWorkspace
)"},
      {SuggestedWorkspaceQueryRequest::descriptor(),
       R"(1 limit optional int32
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {SuggestedWorkspaceQueryResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 workspace repeated plenko.ds.SuggestedWorkspace
3 session_id optional plenko.ds.SessionId deprecated
)"},
      {SuggestedWorkspaceQueryDeltaResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 workspace repeated plenko.ds.DeltaSuggestedWorkspace
)"},
      {SuggestedWorkspaceItemQueryRequest::descriptor(),
       R"(1 limit optional int32
2 title optional string
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 workspace_id optional string
5 empty_workspace optional bool
)"},
      {SuggestedWorkspaceItemQueryResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 items repeated plenko.ds.Item
3 session_id optional plenko.ds.SessionId deprecated
)"},
      {SuggestedWorkspaceItemQueryDeltaResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 items repeated plenko.ds.DeltaItem
)"},
      {WorkspaceFindByIdsRequest::descriptor(),
       R"(1 id repeated string
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
3 stable_id repeated int64
4 cache_checking_strategy optional plenko.ds.WorkspaceQueryStrategy
)"},
      {WorkspaceFindByIdsResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 workspace repeated plenko.ds.WorkspaceFindByIdsResponse.WorkspaceEntry
3 error_message optional string
4 workspace_by_stable_id repeated plenko.ds.WorkspaceFindByIdsResponse.WorkspaceByStableIdEntry
5 data_source optional plenko.ds.DataSource
)"},
      {WorkspaceFindByIdsDeltaResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 workspace repeated plenko.ds.WorkspaceFindByIdsDeltaResponse.WorkspaceEntry
)"},
      {CreateWorkspaceRequest::descriptor(),
       R"(1 title optional string
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
3 workspace_token optional string
)"},
      {DeleteWorkspaceRequest::descriptor(),
       R"(1 id optional string
2 stable_id optional int64
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {UpdateWorkspaceRequest::descriptor(),
       R"(1 id optional string
2 title optional string
3 state optional plenko.ds.Workspace.State
4 stable_id optional int64
5 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {MutateWorkspaceResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 workspace optional plenko.ds.Workspace
3 extended_status optional plenko.ds.ExtendedStatus
)"},
      {WorkspaceChange::descriptor(),
       R"(1 change_id optional int64
2 workspace_id optional string
3 workspace_stable_id optional int64
4 deleted optional bool =false
5 workspace optional plenko.ds.Workspace
6 result_of_local_operation optional bool =false
7 old_workspace optional plenko.ds.Workspace
8 location optional string
)"},
  });
  EXPECT_EQ(DescribeEnum(*WorkspaceQueryStrategy_descriptor()),
            "DEFAULT_WORKSPACE_QUERY_STRATEGY=0 CLOUD_ONLY=1 FALLBACK_TO_CACHE=2 CACHE_ONLY=3");
}

TEST(WorkspaceSchemaTest, GenerateXidOnTheTwoQueryRequests) {
  for (const auto* d : {WorkspaceQueryRequest::descriptor(), SuggestedWorkspaceQueryRequest::descriptor()}) {
    SCOPED_TRACE(d->full_name());
    EXPECT_TRUE(d->options().GetExtension(jspb::generate_xid));
    EXPECT_FALSE(d->options().HasExtension(frameworks::client::data::injectable));
  }
  EXPECT_FALSE(Workspace::descriptor()->options().HasExtension(jspb::generate_xid));
  EXPECT_FALSE(SuggestedWorkspaceItemQueryRequest::descriptor()->options().HasExtension(jspb::generate_xid));
}

constexpr char kStoredWorkspace[] = "0A 01 77 12 01 54 18 01 20 02 28 02 30 07";

TEST(WorkspaceSchemaTest, StoredWorkspaceBytes) {
  Workspace workspace;
  workspace.set_stable_id(7);
  workspace.set_state(Workspace::ARCHIVED);
  workspace.set_update_time_millis(2);
  workspace.set_create_time_millis(1);
  workspace.set_title("T");
  workspace.set_id("w");
  EXPECT_EQ(WireHex(workspace), kStoredWorkspace);
  Workspace parsed;
  ASSERT_TRUE(ParseHex(kStoredWorkspace, &parsed));
  EXPECT_EQ(parsed.stable_id(), 7);
  EXPECT_EQ(parsed.state(), Workspace::ARCHIVED);
}

TEST(WorkspaceSchemaTest, DeltaTypeIsRequiredAndHasNoZero) {
  DeltaWorkspace delta;
  EXPECT_EQ(delta.type(), INSERT);
  EXPECT_FALSE(delta.IsInitialized());
  for (const char* wire : {"08 00", "08 05"}) {
    SCOPED_TRACE(wire);
    DeltaWorkspace parsed;
    EXPECT_FALSE(parsed.ParseFromString(FromHex(wire)));
    ASSERT_TRUE(ParseHex(wire, &parsed));
    EXPECT_FALSE(parsed.has_type());
    EXPECT_EQ(WireHex(parsed), wire);
  }
  // A listing holding a delta without type fails a whole parse; its own status is optional.
  WorkspaceQueryDeltaResponse listing;
  EXPECT_FALSE(listing.ParseFromString(FromHex("12 02 08 04 12 00")));
  EXPECT_TRUE(listing.ParseFromString(FromHex("12 02 08 04")));
  SuggestedWorkspaceQueryDeltaResponse suggested;
  EXPECT_FALSE(suggested.ParseFromString(FromHex("12 06 08 01 12 02 1A 00")));  // item without id
  EXPECT_TRUE(suggested.ParseFromString(FromHex("12 02 08 01")));
}

TEST(WorkspaceSchemaTest, UndeclaredEnumerationNumbersStayUnknown) {
  Workspace workspace;
  WorkspaceQueryRequest query;
  WorkspaceSortSpec sort_type;
  WorkspaceSortSpec sort_direction;
  WorkspaceQueryResponse listing;
  UpdateWorkspaceRequest update;
  WorkspaceFindByIdsRequest find;
  WorkspaceFindByIdsResponse found;
  MutateWorkspaceResponse mutate;
  ExpectRoundTrips({
      {"workspace state 3", &workspace, "28 03 0A 01 77", "0A 01 77 28 03"},
      {"query strategy 4", &query, "20 04 10 01", "10 01 20 04"},
      {"sort type 3", &sort_type, "08 03", "08 03"},
      {"sort direction 3", &sort_direction, "10 03", "10 03"},
      {"response status 0", &listing, "08 00", "08 00"},
      {"update state -1", &update, "18 FF FF FF FF FF FF FF FF FF 01", "18 FF FF FF FF FF FF FF FF FF 01"},
      {"find strategy 4", &find, "20 04", "20 04"},
      {"find data source 11", &found, "28 0B", "28 0B"},
      {"mutate status 256", &mutate, "08 80 02", "08 80 02"},
  });
  // The enumeration fields themselves stay unset.
  const google::protobuf::Message* parsed[] = {&workspace, &query,  &sort_type, &sort_direction, &listing,
                                               &update,    &find,   &found,     &mutate};
  for (const google::protobuf::Message* m : parsed) {
    for (int i = 0; i < m->GetDescriptor()->field_count(); ++i) {
      const auto* f = m->GetDescriptor()->field(i);
      if (f->enum_type() != nullptr && !f->is_repeated()) {
        EXPECT_FALSE(m->GetReflection()->HasField(*m, f)) << m->GetTypeName() << "." << f->name();
      }
    }
  }
  EXPECT_TRUE(Workspace_State_IsValid(2));
  EXPECT_FALSE(Workspace_State_IsValid(3));
  EXPECT_TRUE(WorkspaceQueryStrategy_IsValid(3));
  EXPECT_FALSE(WorkspaceQueryStrategy_IsValid(4));
}

TEST(WorkspaceSchemaTest, FindByIdsStableIdsAreWrittenUnpackedAndReadEitherWay) {
  WorkspaceFindByIdsRequest unpacked;
  WorkspaceFindByIdsRequest packed;
  ASSERT_TRUE(ParseHex("18 01 18 96 01", &unpacked));
  ASSERT_TRUE(ParseHex("1A 03 01 96 01", &packed));
  ASSERT_EQ(packed.stable_id_size(), 2);
  EXPECT_EQ(packed.stable_id(1), 150);
  EXPECT_EQ(WireHex(packed), "18 01 18 96 01");
  EXPECT_EQ(WireHex(unpacked), "18 01 18 96 01");
}

TEST(WorkspaceSchemaTest, FindByIdsMapsByStableIdOrderSignedAndDefaultMissingKeys) {
  WorkspaceFindByIdsResponse response;
  auto& by_stable_id = *response.mutable_workspace_by_stable_id();
  by_stable_id[5];
  by_stable_id[-1];
  by_stable_id[2].set_id("b");
  EXPECT_EQ(DeterministicWireHex(response),
            "22 0D 08 FF FF FF FF FF FF FF FF FF 01 12 00"  // -1
            " 22 07 08 02 12 03 0A 01 62"                 // 2
            " 22 04 08 05 12 00");                        // 5

  // Entries without a key file their value under 0 or "", entries without a value an empty one.
  WorkspaceFindByIdsResponse parsed;
  ASSERT_TRUE(ParseHex("22 02 12 00 12 03 0A 01 61", &parsed));
  EXPECT_EQ(parsed.workspace_by_stable_id().count(0), 1u);
  EXPECT_EQ(parsed.workspace().count("a"), 1u);
  EXPECT_EQ(parsed.data_source(), UNKNOWN_DATA_SOURCE);
}

TEST(WorkspaceSchemaTest, DeltaMapValueWithoutTypeFailsWholeParse) {
  const std::string bytes = FromHex("12 05 0A 01 61 12 00");
  WorkspaceFindByIdsDeltaResponse whole;
  EXPECT_FALSE(whole.ParseFromString(bytes));
  WorkspaceFindByIdsDeltaResponse partial;
  ASSERT_TRUE(partial.ParsePartialFromString(bytes));
  EXPECT_FALSE(partial.IsInitialized());
  EXPECT_EQ(partial.workspace().at("a").type(), INSERT);
}

TEST(WorkspaceSchemaTest, WorkspaceChangeDefaultsAndBytes) {
  WorkspaceChange change;
  EXPECT_FALSE(change.deleted());
  EXPECT_FALSE(change.result_of_local_operation());
  EXPECT_EQ(change.workspace_stable_id(), 0);
  EXPECT_FALSE(change.has_workspace());
  EXPECT_EQ(&change.workspace(), &Workspace::default_instance());

  change.set_workspace_id("w");
  change.set_workspace_stable_id(3);
  change.set_deleted(true);
  change.set_result_of_local_operation(false);
  EXPECT_EQ(WireHex(change), "12 01 77 18 03 20 01 30 00");

  MutateWorkspaceResponse response;
  response.set_status(UNAVAILABLE_WHILE_OFFLINE);
  response.mutable_extended_status();
  response.Clear();
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_FALSE(response.has_extended_status());
}

}  // namespace
}  // namespace plenko::ds
