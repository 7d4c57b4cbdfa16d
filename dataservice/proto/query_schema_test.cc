// Contract of dataservice/proto/query.proto: the descriptor of every message and enum, and the wire
// bytes that other subsystems rely on (stored query hashes, continuation tokens, IPC copies).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/jspb/jspb.pb.h"
#include "dataservice/proto/schema_contract_testing.h"
#include "dataservice/proto/query.pb.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeEnum;
using schema_testing::DescribeFile;
using schema_testing::DescribeMessage;
using schema_testing::ParseHex;
using schema_testing::UnknownVarints;
using schema_testing::WireHex;

TEST(QuerySchemaContractTest, FileLevel) {
  const auto& file = *ItemQueryRequest::descriptor()->file();
  EXPECT_EQ(file.name(), "dataservice/proto/query.proto");
  EXPECT_EQ(file.syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file.options().GetExtension(jspb::js_namespace), "plenko.ds");
  EXPECT_EQ(DescribeFile(file),
            "package plenko.ds\n"
            "import dataservice/proto/action_item.proto\n"
            "import dataservice/proto/dataservice_request_descriptor.proto\n"
            "import dataservice/proto/delta_type.proto\n"
            "import dataservice/proto/enterprise_metadata.proto\n"
            "import dataservice/proto/item.proto\n"
            "import dataservice/proto/item_suggest.proto\n"
            "import dataservice/proto/permission.proto\n"
            "import dataservice/proto/status.proto\n"
            "import dataservice/proto/suggest.proto\n"
            "import storage/api/authorized_item_id.proto\n"
            "import apps/jspb/jspb.proto\n"
            "messages: ItemQueryResponse ItemQueryDeltaResponse DeltaItem PeoplePredictResponse "
            "ItemQueryResponseInternal ItemQueryRequest QueryOptions ItemQueryWithOptions "
            "ItemQueryPage FindByIdsRequest SortSpec GenerateIdsRequest GenerateIdsResponse "
            "TitleSpec FullTextSpec MimeTypeSpec DateSpec ParentSpec UserSpec SourceSpec "
            "AncestorSpec ApprovalSpec FolderFeatureSpec ActionItemTypeSpec LocalPropertySpec "
            "TeamPlenkoQueryRequest TeamPlenkoQueryWithOptions TeamPlenkoFindByIdsRequest "
            "TeamPlenkoStatsRequest CorpusStats TeamPlenkoMovePreflightRequest PlenkoFSQuery "
            "MachineRootQueryRequest ArbitrarySyncFolderQueryRequest ThumbnailRequest "
            "GetStableIdRequest GetStableIdResponse GetItemIdRequest GetItemIdResponse\n"
            "enums: Visibility DataSource StoreType\n");
}

TEST(QuerySchemaContractTest, TopLevelEnums) {
  EXPECT_EQ(DescribeEnum(*Visibility_descriptor()),
            "PUBLIC=1 UNLISTED=2 PUBLIC_TO_DOMAIN=3 UNLISTED_TO_DOMAIN=4 PRIVATE=5");
  EXPECT_EQ(DescribeEnum(*DataSource_descriptor()),
            "UNKNOWN_DATA_SOURCE=0 NETWORK_DATA=1 PREFETCHED_DATA=2 PERSISTOMBREL_DATA=3 "
            "RURA_DATA=4 BACKFILL_DATA=5 NETWORK_REFRESH_DATA=6 PERSISTOMBREL_FORKLIFT_DATA=7 "
            "ID_CACHE_DATA=8 CACHED_ONLY_DATA=9 PEOPLE_CACHE_DATA=10");
  EXPECT_EQ(DescribeEnum(*StoreType_descriptor()), "NONE=0 LOCAL_STORE=1 CLOUD_STORE=2");
  EXPECT_FALSE(DataSource_IsValid(11));
  EXPECT_TRUE(DataSource_IsValid(10));
  EXPECT_FALSE(StoreType_IsValid(3));
  EXPECT_FALSE(Visibility_IsValid(0));
}

// Transcribed from the field tables of the schema's documentation, one line per field in
// declaration order (see DescribeMessage for the format). No message here has a nested message
// or a oneof.
TEST(QuerySchemaContractTest, EveryMessageMatchesItsFieldTable) {
  EXPECT_EQ(ItemQueryRequest::descriptor()->file()->message_type_count(), 39);
  schema_testing::ExpectContracts({
      {ItemQueryResponse::descriptor(),
       "reserved 9 16\n"
       "1 status required plenko.ds.Status\n"
       "2 item repeated plenko.ds.Item\n"
       "3 error_message optional string\n"
       "4 unfenced_results_count optional int32 =0\n"
       "5 has_more_data optional bool =true\n"
       "6 title_fallback_response optional bool =false\n"
       "7 query_suggestions optional plenko.ds.QuerySuggestions\n"
       "8 incomplete_search optional bool\n"
       "10 prediction_session_id optional plenko.ds.PredictionSessionId deprecated\n"
       "11 session_id optional plenko.ds.SessionId deprecated\n"
       "17 suggestion_session_id optional string\n"
       "12 data_source optional plenko.ds.DataSource\n"
       "13 results_source optional plenko.ds.StoreType\n"
       "14 queried_team_plenko_stable_id repeated int64\n"
       "15 continuation_token optional string\n"
       "18 mirvel_item_ids repeated string\n"},
      {ItemQueryDeltaResponse::descriptor(),
       "1 status required plenko.ds.Status\n"
       "2 delta_item repeated plenko.ds.DeltaItem\n"
       "3 error_message optional string\n"},
      {DeltaItem::descriptor(),
       "1 type required plenko.ds.DeltaType\n"
       "2 item optional plenko.ds.Item\n"
       "3 prev_position optional int32\n"
       "4 position optional int32\n"
       "5 group_index optional int32\n"
       "6 deleted_item_id optional string\n"
       "7 stable_id optional int64\n"},
      {PeoplePredictResponse::descriptor(),
       "1 status required plenko.ds.Status\n"
       "2 item repeated plenko.ds.Item\n"
       "3 error_message optional string\n"
       "4 has_more_data optional bool =true\n"
       "5 tag optional string\n"
       "6 predicted_people repeated plenko.ds.Permission\n"
       "7 prediction_session_id optional plenko.ds.PredictionSessionId deprecated\n"
       "8 session_id optional plenko.ds.SessionId deprecated\n"
       "10 suggestion_session_id optional string\n"
       "9 data_source optional plenko.ds.DataSource\n"},
      {ItemQueryResponseInternal::descriptor(),
       "1 response optional plenko.ds.ItemQueryResponse\n"
       "2 vispel_url optional string\n"
       "3 continuation_token optional string\n"},
      {ItemQueryRequest::descriptor(),
       "reserved 20-23 61\n"
       "enum Corpora: NONE=0 SUBSCRIBED=1 TEAM_PLENKO=2 ALL=3 UNSUBSCRIBED_DEPRECATED=4\n"
       "1 field repeated plenko.ds.Field\n"
       "2 sort optional plenko.ds.SortSpec\n"
       "3 id optional string\n"
       "4 title repeated plenko.ds.TitleSpec\n"
       "5 full_text repeated plenko.ds.FullTextSpec\n"
       "6 mime_type repeated plenko.ds.MimeTypeSpec\n"
       "7 modified_date repeated plenko.ds.DateSpec\n"
       "8 viewed_date repeated plenko.ds.DateSpec\n"
       "9 trashed optional bool\n"
       "10 starred optional bool\n"
       "11 hidden optional bool\n"
       "12 parent repeated plenko.ds.ParentSpec\n"
       "13 owner repeated plenko.ds.UserSpec\n"
       "14 writer repeated plenko.ds.UserSpec\n"
       "15 reader repeated plenko.ds.UserSpec\n"
       "58 creator optional plenko.ds.UserSpec\n"
       "16 shared_with_me optional bool\n"
       "17 explicitly_trashed optional bool\n"
       "18 domain_search optional bool\n"
       "19 offline optional bool\n"
       "24 shared_with_me_date repeated plenko.ds.DateSpec\n"
       "25 sources repeated plenko.ds.SourceSpec\n"
       "26 spaces repeated plenko.ds.SpaceSpec\n"
       "27 source_app_ids repeated string\n"
       "30 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "31 efficient optional bool =false deprecated\n"
       "32 limit optional int32 =50\n"
       "33 team_plenko_id repeated string\n"
       "34 unparented optional bool\n"
       "35 ancestor repeated plenko.ds.AncestorSpec\n"
       "36 include_unsubscribed optional bool =false\n"
       "37 folder_feature repeated plenko.ds.FolderFeatureSpec\n"
       "38 descendant repeated plenko.ds.AncestorSpec\n"
       "39 template_description repeated string\n"
       "40 template_category repeated string\n"
       "41 template_gallery_state optional plenko.ds.TemplateData.GalleryState\n"
       "42 visibility optional plenko.ds.Visibility\n"
       "43 supplemental_raw_user_query optional string\n"
       "44 action_item_type repeated plenko.ds.ActionItemTypeSpec\n"
       "45 corpora optional plenko.ds.ItemQueryRequest.Corpora =SUBSCRIBED\n"
       "46 force_batch optional bool\n"
       "47 is_quick_access_request optional bool =false\n"
       "48 cached_only optional bool =false\n"
       "49 is_people_predict_request optional bool =false\n"
       "50 paired_doc optional bool =false\n"
       "51 stable_id optional int64\n"
       "52 is_plenko_priority_request optional bool =false\n"
       "53 team_plenko_stable_id repeated int64\n"
       "54 workspace_id optional string\n"
       "55 workspace_stable_id optional int64\n"
       "56 local_property repeated plenko.ds.LocalPropertySpec\n"
       "57 approval repeated plenko.ds.ApprovalSpec\n"
       "59 categories optional plenko.ds.CategoryQuerySpec\n"
       "60 security_update_eligible optional bool\n"
       "62 shortcut_target_stable_id optional int64\n"
       "63 authorized_item_id repeated plenko_storage.AuthorizedItemId\n"},
      {QueryOptions::descriptor(),
       "reserved 9 11\n"
       "1 page_size optional int32 =1000\n"
       "2 dedupe_partial_results optional bool =true\n"
       "3 generate_urls optional bool =true\n"
       "4 skip_localstore optional bool =false\n"
       "5 generate_derived_fields optional bool =true\n"
       "6 skip_cloudstore optional bool =false\n"
       "7 do_not_cache optional bool =false\n"
       "8 aggregate_responses optional bool =false\n"
       "10 background optional bool =false\n"
       "12 client_info optional plenko.ds.ClientInfo\n"},
      {ItemQueryWithOptions::descriptor(),
       "1 options optional plenko.ds.QueryOptions\n"
       "2 continuation_token optional string\n"
       "3 request optional plenko.ds.ItemQueryRequest\n"},
      {ItemQueryPage::descriptor(),
       "1 query_complete optional bool\n"
       "2 response optional plenko.ds.ItemQueryResponse\n"
       "3 continuation_token optional string\n"},
      {FindByIdsRequest::descriptor(),
       "reserved 10\n"
       "1 field repeated plenko.ds.Field\n"
       "2 id repeated string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "4 efficient optional bool =false\n"
       "5 cached_only optional bool =false\n"
       "6 stable_id repeated int64\n"
       "7 force_batch optional bool\n"
       "8 skip_tombstones optional bool\n"
       "9 skip_localstore optional bool =false\n"
       "11 authorized_item_id repeated plenko_storage.AuthorizedItemId\n"},
      {SortSpec::descriptor(),
       "reserved 5\n"
       "enum Type: LAST_MODIFIED=1 LAST_MODIFIED_BY_ME=2 USER_QUOTA=3 TITLE=4 RELEVANCE=5 "
       "LAST_VIEWED_BY_ME=6 SHARED_DATE=7 STARRED=9 CREATED_DATE=10 RECENT=11 TRASHED_DATE=12 "
       "LAST_VIEWED_BY_ME_OR_CREATED=13\n"
       "enum Direction: ASCENDING=1 DESCENDING=2\n"
       "1 type required plenko.ds.SortSpec.Type =TITLE\n"
       "2 direction required plenko.ds.SortSpec.Direction =ASCENDING\n"
       "3 folders_first optional bool\n"
       "4 property_first optional plenko.ds.LocalOnlyProperty\n"},
      {GenerateIdsRequest::descriptor(),
       "enum Type: UNKNOWN=0 FILES=1 SHORTCUTS=2\n"
       "1 limit optional int32\n"
       "2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "3 type optional plenko.ds.GenerateIdsRequest.Type =FILES\n"},
      {GenerateIdsResponse::descriptor(),
       "1 id repeated string\n"
       "2 status optional plenko.ds.Status\n"},
      {TitleSpec::descriptor(),
       "enum Operator: CONTAINS=1 EQUALS=2\n"
       "1 operator required plenko.ds.TitleSpec.Operator\n"
       "2 value required string\n"
       "3 invert optional bool =false\n"},
      {FullTextSpec::descriptor(),
       "1 value required string\n"
       "2 invert optional bool =false\n"},
      {MimeTypeSpec::descriptor(),
       "enum Operator: EQUALS=0 CONTAINS=1\n"
       "1 value required string\n"
       "2 invert optional bool =false\n"
       "3 operator optional plenko.ds.MimeTypeSpec.Operator =EQUALS\n"
       "4 is_shortcut optional bool\n"},
      {DateSpec::descriptor(),
       "enum Operator: LESS_EQUALS=1 LESS_THAN=2 EQUALS=3 GREATER_THAN=4 GREATER_EQUALS=5\n"
       "1 operator required plenko.ds.DateSpec.Operator\n"
       "2 date_millis required int64\n"},
      {ParentSpec::descriptor(),
       "1 value required string\n"
       "2 invert optional bool =false\n"
       "3 stable_id optional int64\n"},
      {UserSpec::descriptor(),
       "1 value required string\n"
       "2 invert optional bool =false\n"},
      {SourceSpec::descriptor(), "1 value required string\n"},
      {AncestorSpec::descriptor(),
       "1 value required string\n"
       "2 stable_id optional int64\n"},
      {ApprovalSpec::descriptor(), "1 value required string\n"},
      {FolderFeatureSpec::descriptor(), "1 value required string\n"},
      {ActionItemTypeSpec::descriptor(),
       "1 value optional plenko.ds.ActionItem.Type\n"
       "2 match_any optional bool\n"
       "3 invert optional bool =false\n"},
      {LocalPropertySpec::descriptor(),
       "1 property optional plenko.ds.LocalOnlyProperty\n"
       "2 invert optional bool =false\n"
       "3 or_local_property_spec optional plenko.ds.LocalPropertySpec\n"},
      {TeamPlenkoQueryRequest::descriptor(),
       "1 field repeated plenko.ds.Field\n"
       "2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "3 limit optional int32 =20\n"
       "4 hidden optional bool\n"
       "5 skip_localstore optional bool =false\n"
       "6 security_update_eligible optional bool\n"},
      {TeamPlenkoQueryWithOptions::descriptor(),
       "1 options optional plenko.ds.QueryOptions\n"
       "2 continuation_token optional string\n"
       "3 request optional plenko.ds.TeamPlenkoQueryRequest\n"},
      {TeamPlenkoFindByIdsRequest::descriptor(),
       "1 field repeated plenko.ds.Field\n"
       "2 id repeated string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"},
      {TeamPlenkoStatsRequest::descriptor(), "1 team_plenko_id optional string\n"},
      {CorpusStats::descriptor(),
       "1 recursive_file_count optional int32\n"
       "2 recursive_folder_count optional int32\n"},
      {TeamPlenkoMovePreflightRequest::descriptor(),
       "1 source_id repeated string\n"
       "2 destination_id optional string\n"},
      {PlenkoFSQuery::descriptor(),
       "1 item_stable_id optional int64\n"
       "2 parent_stable_id optional int64\n"
       "3 child_local_title optional string\n"
       "4 local_property optional plenko.ds.LocalOnlyProperty\n"
       "5 return_trashed_items optional bool\n"},
      {MachineRootQueryRequest::descriptor(),
       "1 field repeated plenko.ds.Field\n"
       "2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "3 limit optional int32 =20\n"
       "4 return_trashed_items optional bool =false\n"},
      {ArbitrarySyncFolderQueryRequest::descriptor(),
       "1 field repeated plenko.ds.Field\n"
       "2 machine_root_id optional string\n"
       "3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor\n"
       "4 limit optional int32 =20\n"
       "5 machine_root_stable_id optional int64\n"
       "6 return_trashed_items optional bool =false\n"},
      {ThumbnailRequest::descriptor(),
       "1 item_id optional string\n"
       "2 stable_id optional int64\n"
       "3 width optional int32 =128\n"
       "4 height optional int32 =128\n"
       "5 crop optional bool =true\n"
       "6 authorized_item_id optional plenko_storage.AuthorizedItemId\n"},
      {GetStableIdRequest::descriptor(), "1 item_id optional string\n"},
      {GetStableIdResponse::descriptor(),
       "1 stable_id optional int64\n"
       "2 status optional plenko.ds.Status\n"},
      {GetItemIdRequest::descriptor(), "1 stable_id optional int64\n"},
      {GetItemIdResponse::descriptor(),
       "1 item_id optional string\n"
       "2 status optional plenko.ds.Status\n"},
  });
}

// --- Specs -------------------------------------------------------------------------------------

TEST(QuerySchemaSpecTest, SortSpecRequiredFieldsWithDefaultsAreIncompleteUntilSet) {
  SortSpec sort;
  EXPECT_EQ(sort.type(), SortSpec::TITLE);
  EXPECT_EQ(sort.direction(), SortSpec::ASCENDING);
  EXPECT_FALSE(sort.has_type());
  EXPECT_FALSE(sort.IsInitialized());
  EXPECT_EQ(WireHex(sort), "");

  sort.set_type(SortSpec::TITLE);
  sort.set_direction(SortSpec::ASCENDING);
  EXPECT_TRUE(sort.IsInitialized());
  EXPECT_EQ(WireHex(sort), "08 04 10 01");
  sort.mutable_property_first();
  EXPECT_FALSE(sort.IsInitialized()) << "property_first without key";
  sort.mutable_property_first()->set_key("pinned");
  EXPECT_TRUE(sort.IsInitialized());

  sort.Clear();
  EXPECT_EQ(sort.type(), SortSpec::TITLE);
  EXPECT_FALSE(sort.has_type());
  EXPECT_FALSE(sort.IsInitialized());
  EXPECT_EQ(WireHex(sort), "");
}

TEST(QuerySchemaSpecTest, SortSpecUndeclaredTypeAndReservedNumberGoToUnknownFields) {
  SortSpec sort;
  ASSERT_TRUE(ParseHex("08 08", &sort));  // 8 is not a SortSpec.Type.
  EXPECT_FALSE(sort.has_type());
  EXPECT_EQ(sort.type(), SortSpec::TITLE);
  EXPECT_EQ(UnknownVarints(sort), "1=8");
  EXPECT_FALSE(sort.IsInitialized());
  EXPECT_FALSE(sort.ParseFromString(schema_testing::FromHex("08 08")))
      << "the checked parse refuses an incomplete filter";

  // Reserved 5 is kept and written back after the known fields.
  ASSERT_TRUE(ParseHex("08 04 28 01 10 01", &sort));
  EXPECT_EQ(UnknownVarints(sort), "5=1");
  EXPECT_EQ(WireHex(sort), "08 04 10 01 28 01");
}

TEST(QuerySchemaSpecTest, RequiredFieldsOfSpecs) {
  TitleSpec title;
  title.set_value("x");
  EXPECT_EQ(title.operator_(), TitleSpec::CONTAINS);
  EXPECT_FALSE(title.IsInitialized());

  MimeTypeSpec mime;
  mime.set_value("x");
  EXPECT_TRUE(mime.IsInitialized());
  EXPECT_EQ(mime.operator_(), MimeTypeSpec::EQUALS);
  EXPECT_EQ(WireHex(mime), "0A 01 78");
  mime.set_operator_(MimeTypeSpec::EQUALS);
  EXPECT_EQ(WireHex(mime), "0A 01 78 18 00");

  DateSpec date;
  date.set_date_millis(5);
  EXPECT_EQ(date.operator_(), DateSpec::LESS_EQUALS);
  EXPECT_FALSE(date.IsInitialized());

  ParentSpec parent;
  parent.set_stable_id(7);
  EXPECT_FALSE(parent.IsInitialized());

  ActionItemTypeSpec action;
  EXPECT_TRUE(action.IsInitialized());
  EXPECT_EQ(action.value(), ActionItem::MENTION);
}

TEST(QuerySchemaSpecTest, LocalPropertySpecChainIsCheckedAtEveryLevel) {
  LocalPropertySpec property_spec;
  EXPECT_TRUE(property_spec.IsInitialized());
  property_spec.mutable_property()->set_key("a");
  property_spec.mutable_or_local_property_spec()->mutable_property()->set_bool_value(true);
  EXPECT_FALSE(property_spec.IsInitialized()) << "nested property lacks its key";
  property_spec.mutable_or_local_property_spec()->mutable_property()->set_key("b");
  EXPECT_TRUE(property_spec.IsInitialized());
}

TEST(QuerySchemaSpecTest, ClearKeepsNestedSpecsAllocatedForReuse) {
  LocalPropertySpec property_spec;
  LocalPropertySpec* second = property_spec.mutable_or_local_property_spec();
  LocalPropertySpec* third = second->mutable_or_local_property_spec();
  third->mutable_property()->set_key("k");
  property_spec.Clear();
  EXPECT_FALSE(property_spec.has_or_local_property_spec());
  EXPECT_EQ(WireHex(property_spec), "");
  EXPECT_EQ(property_spec.mutable_or_local_property_spec(), second);
  EXPECT_FALSE(second->has_or_local_property_spec());
  EXPECT_EQ(second->mutable_or_local_property_spec(), third);
  EXPECT_FALSE(third->has_property());
}

TEST(QuerySchemaSpecTest, ChainDeeperThanTheRecursionBudgetFailsToParse) {
  // A chain of `nested` specs below the top-level one; every nested message costs one level.
  auto chain_bytes = [](int nested) {
    LocalPropertySpec top;
    LocalPropertySpec* at = &top;
    for (int i = 0; i < nested; ++i) at = at->mutable_or_local_property_spec();
    return top.SerializePartialAsString();
  };
  LocalPropertySpec parsed;
  EXPECT_TRUE(parsed.ParsePartialFromString(chain_bytes(100)));
  EXPECT_FALSE(parsed.ParsePartialFromString(chain_bytes(101)));
}

// --- ItemQueryRequest --------------------------------------------------------------------------

TEST(ItemQueryRequestSchemaTest, NewRequestIsEmptyAndReadsDefaults) {
  ItemQueryRequest request;
  EXPECT_EQ(WireHex(request), "");
  EXPECT_TRUE(request.IsInitialized());
  EXPECT_EQ(request.limit(), 50);
  EXPECT_EQ(request.corpora(), ItemQueryRequest::SUBSCRIBED);
  EXPECT_EQ(request.visibility(), PUBLIC);
  EXPECT_EQ(request.template_gallery_state(), TemplateData::UNAVAILABLE);

  request.set_limit(50);
  EXPECT_EQ(WireHex(request), "80 02 32");
  request.set_corpora(ItemQueryRequest::ALL);
  request.Clear();
  EXPECT_FALSE(request.has_limit());
  EXPECT_EQ(request.limit(), 50);
  EXPECT_EQ(request.corpora(), ItemQueryRequest::SUBSCRIBED);
}

TEST(ItemQueryRequestSchemaTest, WireBytes) {
  struct Case {
    const char* name;
    void (*build)(ItemQueryRequest*);
    const char* hex;
  };
  const Case cases[] = {
      {"fields one tag each",
       [](ItemQueryRequest* r) {
         r->add_field(TITLE);
         r->add_field(MIME_TYPE);
       },
       "08 02 08 03"},
      {"approval (57) before creator (58) although creator is declared earlier",
       [](ItemQueryRequest* r) {
         r->mutable_creator()->set_value("b");
         r->add_approval()->set_value("a");
       },
       "CA 03 03 0A 01 61 D2 03 03 0A 01 62"},
      {"team_plenko_stable_id unpacked",
       [](ItemQueryRequest* r) {
         r->add_team_plenko_stable_id(1);
         r->add_team_plenko_stable_id(300);
       },
       "A8 03 01 A8 03 AC 02"},
      {"explicit false flag is written",
       [](ItemQueryRequest* r) { r->set_trashed(false); },
       "48 00"},
  };
  for (const auto& c : cases) {
    ItemQueryRequest request;
    c.build(&request);
    EXPECT_EQ(WireHex(request), c.hex) << c.name;
  }
}

TEST(ItemQueryRequestSchemaTest, ParsedEnumValuesOutsideTheirEnumStayUnknown) {
  struct Case {
    const char* input;
    const char* unknown;
    const char* rewritten;
  };
  const Case cases[] = {
      {"0A 02 02 03", "", "08 02 08 03"},  // packed field list
      {"08 3C", "1=60", "08 3C"},          // 60 is not a Field
      {"E8 02 07", "45=7", "E8 02 07"},    // corpora 7
      {"D0 02 00", "42=0", "D0 02 00"},    // visibility 0
      {"0A 02 3C 02", "1=60", "08 02 08 3C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ItemQueryRequest request;
    ASSERT_TRUE(ParseHex(c.input, &request));
    EXPECT_EQ(UnknownVarints(request), c.unknown);
    EXPECT_EQ(WireHex(request), c.rewritten);
    EXPECT_FALSE(request.has_corpora());
    EXPECT_EQ(request.corpora(), ItemQueryRequest::SUBSCRIBED);
    EXPECT_FALSE(request.has_visibility());
    EXPECT_EQ(request.visibility(), PUBLIC);
  }
}

TEST(ItemQueryRequestSchemaTest, InitializationLooksIntoEmbeddedSpecs) {
  ItemQueryRequest request;
  request.add_spaces();
  request.mutable_request_descriptor();
  EXPECT_TRUE(request.IsInitialized());

  ItemQueryRequest with_title = request;
  with_title.add_title()->set_value("x");
  EXPECT_FALSE(with_title.IsInitialized());

  ItemQueryRequest with_sort = request;
  with_sort.mutable_sort();
  EXPECT_FALSE(with_sort.IsInitialized()) << "sort present, type and direction never set";

  ItemQueryRequest with_creator = request;
  with_creator.mutable_creator();
  EXPECT_FALSE(with_creator.IsInitialized());

  ItemQueryRequest with_property = request;
  with_property.add_local_property()->mutable_or_local_property_spec()->mutable_property();
  EXPECT_FALSE(with_property.IsInitialized());
}

TEST(ItemQueryRequestSchemaTest, MergeOverwritesPresentScalarsAndAppendsLists) {
  ItemQueryRequest target;
  target.set_limit(10);
  target.add_field(TITLE);
  target.add_team_plenko_stable_id(1);

  ItemQueryRequest without_limit;
  without_limit.add_field(ID);
  target.MergeFrom(without_limit);
  EXPECT_EQ(target.limit(), 10);

  ItemQueryRequest with_limit;
  with_limit.set_limit(3);
  with_limit.add_team_plenko_stable_id(2);
  target.MergeFrom(with_limit);
  EXPECT_EQ(target.limit(), 3);
  EXPECT_EQ(WireHex(target), "08 02 08 15 80 02 03 A8 03 01 A8 03 02");
}

TEST(ItemQueryRequestSchemaTest, InvalidUtf8AndSelfCopyRoundTrip) {
  ItemQueryRequest request;
  ASSERT_TRUE(ParseHex("1A 02 FF FE", &request));
  EXPECT_EQ(request.id(), std::string("\xFF\xFE"));
  request.CopyFrom(request);
  EXPECT_EQ(WireHex(request), "1A 02 FF FE");
}

// --- Responses ---------------------------------------------------------------------------------

TEST(QueryResponseSchemaTest, UnsetStatusReadsSuccessButLeavesResponseIncomplete) {
  ItemQueryResponse response;
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_TRUE(response.has_more_data());
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.has_has_more_data());
  EXPECT_FALSE(response.IsInitialized());

  response.set_status(SUCCESS);
  EXPECT_TRUE(response.IsInitialized());
  EXPECT_EQ(WireHex(response), "08 01");
  response.add_item();
  EXPECT_FALSE(response.IsInitialized()) << "item without id";

  response.set_status(GENERIC_ERROR);
  response.set_has_more_data(false);
  response.Clear();
  EXPECT_EQ(response.status(), SUCCESS);
  EXPECT_TRUE(response.has_more_data());
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.has_has_more_data());
}

TEST(QueryResponseSchemaTest, WireBytes) {
  ItemQueryResponse response;
  response.set_suggestion_session_id("s");
  response.set_continuation_token("t");
  EXPECT_EQ(WireHex(response), "7A 01 74 8A 01 01 73") << "15 before 17";

  ItemQueryResponse packed;
  ASSERT_TRUE(ParseHex("72 02 05 07", &packed));
  ASSERT_EQ(packed.queried_team_plenko_stable_id_size(), 2);
  EXPECT_EQ(packed.queried_team_plenko_stable_id(1), 7);
  EXPECT_EQ(WireHex(packed), "70 05 70 07");

  ItemQueryResponse unknown_source;
  ASSERT_TRUE(ParseHex("60 0B 08 01 68 03", &unknown_source));
  EXPECT_FALSE(unknown_source.has_data_source());
  EXPECT_EQ(unknown_source.data_source(), UNKNOWN_DATA_SOURCE);
  EXPECT_FALSE(unknown_source.has_results_source());
  EXPECT_EQ(unknown_source.results_source(), NONE);
  EXPECT_EQ(UnknownVarints(unknown_source), "12=11 13=3");
  EXPECT_EQ(WireHex(unknown_source), "08 01 60 0B 68 03");

  ItemQueryResponse bad_status;
  ASSERT_TRUE(ParseHex("08 00", &bad_status));
  EXPECT_FALSE(bad_status.has_status());
  EXPECT_FALSE(bad_status.IsInitialized());
}

TEST(QueryResponseSchemaTest, InitializationOfDeltaPeopleAndInternalResponses) {
  DeltaItem delta;
  ASSERT_TRUE(ParseHex("08 05", &delta));
  EXPECT_FALSE(delta.has_type());
  EXPECT_EQ(delta.type(), INSERT);
  EXPECT_FALSE(delta.IsInitialized());
  ItemQueryDeltaResponse delta_response;
  delta_response.set_status(SUCCESS);
  *delta_response.add_delta_item() = delta;
  EXPECT_FALSE(delta_response.IsInitialized());
  delta_response.mutable_delta_item(0)->set_type(UPDATE);
  EXPECT_TRUE(delta_response.IsInitialized());

  PeoplePredictResponse people;
  people.add_predicted_people();
  EXPECT_FALSE(people.IsInitialized());
  people.set_status(SUCCESS);
  EXPECT_TRUE(people.IsInitialized());
  EXPECT_TRUE(people.has_more_data());
  people.set_data_source(NETWORK_DATA);
  people.set_suggestion_session_id("s");
  EXPECT_EQ(WireHex(people), "08 01 32 00 48 01 52 01 73") << "10 written after 9";

  ItemQueryResponseInternal internal;
  EXPECT_TRUE(internal.IsInitialized());
  internal.mutable_response();
  EXPECT_FALSE(internal.IsInitialized());
}

// --- Options and pages -------------------------------------------------------------------------

TEST(QueryOptionsSchemaTest, DefaultsAreReadWhetherAbsentOrCleared) {
  QueryOptions options;
  EXPECT_EQ(WireHex(options), "");
  EXPECT_EQ(options.page_size(), 1000);
  EXPECT_TRUE(options.dedupe_partial_results());
  EXPECT_TRUE(options.generate_urls());
  EXPECT_TRUE(options.generate_derived_fields());
  EXPECT_FALSE(options.skip_localstore());
  EXPECT_FALSE(options.skip_cloudstore());
  EXPECT_FALSE(options.do_not_cache());
  EXPECT_FALSE(options.aggregate_responses());
  EXPECT_FALSE(options.background());

  options.set_page_size(1000);
  EXPECT_EQ(WireHex(options), "08 E8 07");
  options.set_page_size(10);
  options.set_generate_urls(false);
  options.Clear();
  EXPECT_EQ(options.page_size(), 1000);
  EXPECT_TRUE(options.generate_urls());
  EXPECT_FALSE(options.has_page_size());
  EXPECT_FALSE(options.has_generate_urls());

  // A call without options reads the defaults of an empty QueryOptions.
  ItemQueryWithOptions call;
  EXPECT_EQ(call.options().page_size(), 1000);
  EXPECT_TRUE(call.options().dedupe_partial_results());
}

TEST(QueryOptionsSchemaTest, WrappersAreCheckedThroughTheirContents) {
  ItemQueryWithOptions call;
  EXPECT_TRUE(call.IsInitialized());
  call.mutable_options()->set_page_size(5);
  EXPECT_TRUE(call.IsInitialized());
  call.mutable_request()->add_title()->set_operator_(TitleSpec::EQUALS);
  EXPECT_FALSE(call.IsInitialized());

  ItemQueryPage page;
  EXPECT_TRUE(page.IsInitialized());
  page.mutable_response();
  EXPECT_FALSE(page.IsInitialized());
}

// --- Lookups by id, listings -------------------------------------------------------------------

// Every message whose field 1 is the repeated list of requested item fields writes it one tag per
// value, reads the packed form too, and keeps undeclared values as unknown varints of field 1.
TEST(QueryLookupSchemaTest, FieldListsOfEveryLookupAndListing) {
  const std::vector<std::unique_ptr<google::protobuf::Message>> prototypes = [] {
    std::vector<std::unique_ptr<google::protobuf::Message>> v;
    v.emplace_back(new ItemQueryRequest);
    v.emplace_back(new FindByIdsRequest);
    v.emplace_back(new TeamPlenkoQueryRequest);
    v.emplace_back(new TeamPlenkoFindByIdsRequest);
    v.emplace_back(new MachineRootQueryRequest);
    v.emplace_back(new ArbitrarySyncFolderQueryRequest);
    return v;
  }();
  for (const auto& m : prototypes) {
    SCOPED_TRACE(m->GetTypeName());
    ASSERT_TRUE(ParseHex("0A 02 02 15", m.get()));
    EXPECT_EQ(WireHex(*m), "08 02 08 15");
    ASSERT_TRUE(ParseHex("0A 03 02 3C 15", m.get()));
    EXPECT_EQ(UnknownVarints(*m), "1=60");
    EXPECT_EQ(WireHex(*m), "08 02 08 15 08 3C");
  }
}

TEST(QueryLookupSchemaTest, FindByIdsRequestWireBytes) {
  FindByIdsRequest request;
  EXPECT_EQ(WireHex(request), "");
  EXPECT_FALSE(request.cached_only() || request.efficient() || request.skip_localstore() ||
               request.force_batch() || request.skip_tombstones());
  request.set_cached_only(false);
  EXPECT_EQ(WireHex(request), "28 00");

  request.set_cached_only(true);
  request.add_stable_id(5);
  request.set_force_batch(true);
  EXPECT_EQ(WireHex(request), "28 01 30 05 38 01");

  FindByIdsRequest ids;
  ASSERT_TRUE(ParseHex("32 03 05 AC 02", &ids));
  EXPECT_EQ(WireHex(ids), "30 05 30 AC 02");

  FindByIdsRequest reserved;
  ASSERT_TRUE(ParseHex("50 01 5A 00", &reserved));
  EXPECT_EQ(UnknownVarints(reserved), "10=1");
  EXPECT_EQ(WireHex(reserved), "5A 00 50 01");
  EXPECT_TRUE(reserved.IsInitialized());
}

TEST(QueryLookupSchemaTest, PlenkoFSQueryAndIdMapping) {
  PlenkoFSQuery query;
  query.set_item_stable_id(7);
  query.set_parent_stable_id(9);
  query.set_child_local_title("x");
  query.mutable_local_property();
  query.set_return_trashed_items(true);
  EXPECT_EQ(WireHex(query), "08 07 10 09 1A 01 78 22 00 28 01");
  EXPECT_FALSE(query.IsInitialized());
  query.mutable_local_property()->set_key("k");
  EXPECT_TRUE(query.IsInitialized());

  GetStableIdResponse stable;
  EXPECT_EQ(stable.stable_id(), 0);
  EXPECT_EQ(stable.status(), SUCCESS);
  EXPECT_FALSE(stable.has_status());
  EXPECT_EQ(WireHex(stable), "");
  stable.set_stable_id(42);
  stable.set_status(SUCCESS);
  EXPECT_EQ(WireHex(stable), "08 2A 10 01");

  GetStableIdResponse out_of_range;
  ASSERT_TRUE(ParseHex("10 80 02", &out_of_range));
  EXPECT_FALSE(out_of_range.has_status());
  EXPECT_EQ(out_of_range.status(), SUCCESS);
  EXPECT_EQ(WireHex(out_of_range), "10 80 02");

  GetItemIdResponse item;
  item.set_item_id("a");
  item.set_status(UNAVAILABLE_RESOURCE);
  EXPECT_EQ(WireHex(item), "0A 01 61 10 0B");
}

TEST(QueryListingSchemaTest, LimitsWithDeclaredDefaults) {
  TeamPlenkoQueryRequest team;
  EXPECT_EQ(WireHex(team), "");
  EXPECT_EQ(team.limit(), 20);
  team.set_limit(20);
  EXPECT_EQ(WireHex(team), "18 14");
  team.set_limit(5);
  team.Clear();
  EXPECT_EQ(team.limit(), 20);
  EXPECT_FALSE(team.has_limit());

  TeamPlenkoQueryWithOptions with_options;
  with_options.mutable_request()->set_limit(5);
  with_options.Clear();
  EXPECT_EQ(with_options.request().limit(), 20);
  EXPECT_FALSE(with_options.request().has_limit());

  MachineRootQueryRequest roots;
  EXPECT_EQ(WireHex(roots), "");
  EXPECT_EQ(roots.limit(), 20);
  EXPECT_FALSE(roots.return_trashed_items());
  roots.set_limit(20);
  EXPECT_EQ(WireHex(roots), "18 14");

  ArbitrarySyncFolderQueryRequest folders;
  folders.set_machine_root_stable_id(7);
  folders.set_return_trashed_items(true);
  EXPECT_EQ(WireHex(folders), "28 07 30 01");
  folders.set_limit(20);
  EXPECT_EQ(WireHex(folders), "20 14 28 07 30 01");
  folders.Clear();
  folders.set_limit(-1);
  EXPECT_EQ(WireHex(folders), "20 FF FF FF FF FF FF FF FF FF 01");
}

// --- Id generation and thumbnails --------------------------------------------------------------

TEST(IdGenerationSchemaTest, TypeDefaultsToFilesNotToTheFirstValue) {
  GenerateIdsRequest request;
  EXPECT_EQ(request.type(), GenerateIdsRequest::FILES);
  EXPECT_EQ(request.limit(), 0);
  EXPECT_FALSE(request.has_type());
  EXPECT_EQ(WireHex(request), "");
  request.set_type(GenerateIdsRequest::FILES);
  EXPECT_EQ(WireHex(request), "18 01");
  request.set_type(GenerateIdsRequest::UNKNOWN);
  EXPECT_EQ(WireHex(request), "18 00");

  GenerateIdsRequest parsed;
  ASSERT_TRUE(ParseHex("18 03", &parsed));
  EXPECT_FALSE(parsed.has_type());
  EXPECT_EQ(parsed.type(), GenerateIdsRequest::FILES);
  EXPECT_EQ(UnknownVarints(parsed), "3=3");

  GenerateIdsResponse response;
  EXPECT_EQ(response.status(), SUCCESS);
  response.add_id("a");
  response.add_id("b");
  response.set_status(SUCCESS);
  EXPECT_EQ(WireHex(response), "0A 01 61 0A 01 62 10 01");
  response.Clear();
  EXPECT_EQ(response.id_size(), 0);
  EXPECT_FALSE(response.has_status());
  ASSERT_TRUE(ParseHex("10 00", &response));
  EXPECT_FALSE(response.has_status());
  EXPECT_EQ(response.status(), SUCCESS);
}

TEST(ThumbnailRequestSchemaTest, SizeAndCropDefaults) {
  ThumbnailRequest request;
  EXPECT_EQ(request.width(), 128);
  EXPECT_EQ(request.height(), 128);
  EXPECT_TRUE(request.crop());
  EXPECT_EQ(request.stable_id(), 0);
  EXPECT_EQ(WireHex(request), "");
  request.set_width(128);
  EXPECT_EQ(WireHex(request), "18 80 01");

  request.set_width(600);
  request.set_crop(false);
  request.Clear();
  EXPECT_EQ(request.width(), 128);
  EXPECT_TRUE(request.crop());
  EXPECT_FALSE(request.has_width());

  request.clear_authorized_item_id();
  EXPECT_FALSE(request.has_authorized_item_id());
  request.mutable_authorized_item_id()->set_id("a");
  request.clear_authorized_item_id();
  EXPECT_FALSE(request.has_authorized_item_id());
  EXPECT_EQ(WireHex(request), "");
}

}  // namespace
}  // namespace plenko::ds
