// Contract and wire tests of the enterprise-metadata schema: category metadata requests and
// responses, attribute values and edits, published categories, attribute definitions and the
// category query specs that item queries carry.

#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::FromHex;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(EnterpriseMetadataSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*AppliedCategoriesRequest::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/dataservice_request_descriptor.proto
import dataservice/proto/date.proto
import dataservice/proto/delta_type.proto
import dataservice/proto/error.proto
import dataservice/proto/item.proto
import dataservice/proto/permission.proto
import dataservice/proto/status.proto
messages: AppliedCategoriesRequest ChangeCategoryLinksRequest ChangeCategoryLinksResponse CategoryMetadataRequest AppliedCategoriesResponse CategoryMetadataResponse CategoryMetadataDeltaResponse UpdateCategoryMetadataRequest UpdateCategoryMetadataItemResponse UpdateCategoryMetadataResponse AppliedCategory CategoryMetadata AttributeValue UserScopedAttributeValue SimpleAttributeValue PerUserAttributeValue CategoryMetadataDelta CategoryAttributeValueDelta PublishedCategoriesRequest PublishedCategoriesDeltaResponse PublishedCategoriesResponse PublishedCategoryRequest PublishedCategoryResponse DisplayHints PublishedCategory Attribute DeltaCategoryMetadata CategoryQuerySpec CategorySpec AttributeSpec BooleanSpec TextSpec TextListSpec SelectionSpec SelectionListSpec IntegerSpec IntegerListSpec CategoryUserSpec CategoryUserListSpec CategoryDateSpec IsAttributeSetSpec
enums:
)");
  ExpectContracts({
      {AppliedCategoriesRequest::descriptor(),
       R"(1 item_id optional string
2 limit optional int32
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
)"},
      {ChangeCategoryLinksRequest::descriptor(),
       R"(1 team_plenko_id optional string
2 link_categories repeated plenko.ds.LinkedCategory
3 unlink_categories repeated plenko.ds.LinkedCategory
4 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {ChangeCategoryLinksResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 team_plenko optional plenko.ds.Item
)"},
      {CategoryMetadataRequest::descriptor(),
       R"(1 item_id optional string
2 limit optional int32
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
4 item_stable_id optional int64
)"},
      {AppliedCategoriesResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 applied_category repeated plenko.ds.AppliedCategory
3 error_message optional string
)"},
      {CategoryMetadataResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 category_metadata repeated plenko.ds.CategoryMetadata
3 error_message optional string
)"},
      {CategoryMetadataDeltaResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 category_metadata repeated plenko.ds.DeltaCategoryMetadata
)"},
      {UpdateCategoryMetadataRequest::descriptor(),
       R"(1 item_id repeated string
2 deltas repeated plenko.ds.CategoryMetadataDelta
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {UpdateCategoryMetadataItemResponse::descriptor(),
       R"(1 item_id optional string
2 status optional plenko.ds.Status
3 error optional plenko.ds.Error
)"},
      {UpdateCategoryMetadataResponse::descriptor(),
       R"(1 item_response repeated plenko.ds.UpdateCategoryMetadataItemResponse
)"},
      {AppliedCategory::descriptor(),
       R"(1 name optional string
2 attribute_value repeated plenko.ds.AttributeValue
)"},
      {CategoryMetadata::descriptor(),
       R"(1 name optional string
2 attribute_value repeated plenko.ds.AttributeValue
3 item_id optional string
)"},
      {AttributeValue::descriptor(),
       R"(enum ValueType: UNKNOWN_VALUE_TYPE=0 BOOLEAN=1 DATE=12 INTEGER_LIST=8 INTEGER=7 TEXT_LIST=3 TEXT=2 LONG_TEXT=4 SELECTION_LIST=6 SELECTION=5 USER_SCOPED=9 USER_LIST=11 USER=10
4 value_type optional plenko.ds.AttributeValue.ValueType
5 boolean_value optional bool
6 text_value optional string
7 text_values repeated string
8 long_text_value optional string
9 selection_value optional string
10 selection_values repeated string
11 integer_value optional int64
12 integer_values repeated int64
15 user_value optional plenko.ds.Permission
16 user_values repeated plenko.ds.Permission
17 date_string_value optional string
13 user_scoped_values repeated plenko.ds.UserScopedAttributeValue
14 id optional string
1 name optional string deprecated
2 simple_value optional plenko.ds.SimpleAttributeValue
3 per_user_value repeated plenko.ds.PerUserAttributeValue
)"},
      {UserScopedAttributeValue::descriptor(),
       R"(1 user optional plenko.ds.Permission
2 value_type optional plenko.ds.AttributeValue.ValueType
3 boolean_value optional bool
4 text_value optional string
5 text_values repeated string
6 selection_value optional string
7 selection_values repeated string
8 integer_value optional int64
9 integer_values repeated int64
)"},
      {SimpleAttributeValue::descriptor(),
       R"(enum ValueType: UNKNOWN_VALUE_TYPE=0 BOOLEAN=1 SHORT_TEXT=2 SHORT_TEXT_LIST=3 LONG_TEXT=4 CHOICE_SET=5 CHOICE_SET_LIST=6 INTEGER=7 INTEGER_LIST=8
1 value_type optional plenko.ds.SimpleAttributeValue.ValueType
2 boolean_value optional bool
3 short_text_value optional string
4 short_text_values repeated string
5 long_text_value optional string
6 choice_set_value optional string
7 choice_set_values repeated string
8 integer_value optional int64
9 integer_values repeated int64
)"},
      {PerUserAttributeValue::descriptor(),
       R"(1 user optional plenko.ds.Permission
2 value optional plenko.ds.SimpleAttributeValue
)"},
      {CategoryMetadataDelta::descriptor(),
       R"(1 category_name optional string
2 value_deltas repeated plenko.ds.CategoryAttributeValueDelta
3 remove_category optional bool
4 revert_attribute_ids repeated string
)"},
      {CategoryAttributeValueDelta::descriptor(),
       R"(1 id optional string
2 user_id optional string
3 set_boolean_value optional bool
4 set_text_value optional string
5 add_text_values repeated string
6 set_text_values repeated string
7 set_long_text_value optional string
8 set_selection_value optional string
9 add_selection_values repeated string
10 set_selection_values repeated string
11 set_integer_value optional int64
12 add_integer_values repeated int64
13 set_integer_values repeated int64
14 set_user_email_value optional string
15 add_user_email_values repeated string
16 set_user_email_values repeated string
17 set_date_string_value optional string
)"},
      {PublishedCategoriesRequest::descriptor(),
       R"(reserved 1 2 4
3 limit optional int32
5 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {PublishedCategoriesDeltaResponse::descriptor(), ""},
      {PublishedCategoriesResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 published_category repeated plenko.ds.PublishedCategory
3 error_message optional string
)"},
      {PublishedCategoryRequest::descriptor(),
       R"(1 name optional string
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {PublishedCategoryResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 published_category optional plenko.ds.PublishedCategory
3 error_message optional string
)"},
      {DisplayHints::descriptor(),
       R"(1 disabled optional bool
2 hidden optional bool
3 activated_in_all_plenkos optional bool
4 required optional bool
)"},
      {PublishedCategory::descriptor(),
       R"(1 name optional string
2 category_name optional string
14 latest_name optional string
3 title optional string
4 description optional string
5 attributes repeated plenko.ds.Attribute
6 created_by optional plenko.ds.Permission
7 updated_by optional plenko.ds.Permission
8 published_by optional plenko.ds.Permission
9 create_time_millis optional int64
10 update_time_millis optional int64
11 publish_time_millis optional int64
12 display_hints optional plenko.ds.DisplayHints
13 capabilities optional plenko.ds.PublishedCategory.Capabilities
)"},
      {PublishedCategory_Capabilities::descriptor(),
       R"(1 can_search optional bool
2 can_apply optional bool
3 can_link_to_team_plenko optional bool
4 can_remove optional bool
)"},
      {Attribute::descriptor(),
       R"(1 id optional string
2 query_guid optional string
3 help_text optional string
4 display_name optional string
5 display_hints optional plenko.ds.DisplayHints
6 capabilities optional plenko.ds.Attribute.Capabilities
7 value_type optional plenko.ds.AttributeValue.ValueType
13 boolean_options optional plenko.ds.Attribute.BooleanOptions
19 date_options optional plenko.ds.Attribute.DateOptions
12 integer_list_options optional plenko.ds.Attribute.IntegerListOptions
11 integer_options optional plenko.ds.Attribute.IntegerOptions
10 long_text_options optional plenko.ds.Attribute.LongTextOptions
15 selection_list_options optional plenko.ds.Attribute.SelectionListOptions
14 selection_options optional plenko.ds.Attribute.SelectionOptions
9 text_list_options optional plenko.ds.Attribute.TextListOptions
8 text_options optional plenko.ds.Attribute.TextOptions
18 user_list_options optional plenko.ds.Attribute.UserListOptions
17 user_options optional plenko.ds.Attribute.UserOptions
16 user_scoped_options optional plenko.ds.Attribute.UserScopedOptions
oneof type_options: boolean_options date_options integer_list_options integer_options long_text_options selection_list_options selection_options text_list_options text_options user_list_options user_options user_scoped_options
)"},
      {Attribute_Capabilities::descriptor(),
       R"(1 can_search optional bool
2 can_write optional bool
)"},
      {Attribute_BooleanOptions::descriptor(),
       R"(1 true_label optional string
2 false_label optional string
)"},
      {Attribute_SelectionOptions::descriptor(),
       R"(1 choices repeated plenko.ds.Attribute.SelectionOptions.Choice
)"},
      {Attribute_SelectionOptions_Choice::descriptor(),
       R"(1 label optional string
2 value optional string
3 capabilities optional plenko.ds.Attribute.SelectionOptions.Choice.Capabilities
4 display_hints optional plenko.ds.DisplayHints
)"},
      {Attribute_SelectionOptions_Choice_Capabilities::descriptor(),
       R"(1 can_search optional bool
2 can_select optional bool
)"},
      {Attribute_SelectionListOptions::descriptor(),
       R"(1 max_entries optional int32
2 options optional plenko.ds.Attribute.SelectionOptions
)"},
      {Attribute_TextOptions::descriptor(),
       R"(1 min_size optional int32
2 max_size optional int32
)"},
      {Attribute_TextListOptions::descriptor(),
       R"(1 max_entries optional int32
2 options optional plenko.ds.Attribute.TextOptions
)"},
      {Attribute_LongTextOptions::descriptor(),
       R"(1 min_size optional int32
2 max_size optional int32
)"},
      {Attribute_IntegerOptions::descriptor(),
       R"(1 show_thousands_separator optional bool
2 min_value optional int64
3 max_value optional int64
)"},
      {Attribute_IntegerListOptions::descriptor(),
       R"(1 max_entries optional int32
2 options optional plenko.ds.Attribute.IntegerOptions
)"},
      {Attribute_UserScopedOptions::descriptor(),
       R"(1 can_read_collaborator_values optional bool
2 subtype optional plenko.ds.AttributeValue.ValueType
3 text_options optional plenko.ds.Attribute.TextOptions
4 text_list_options optional plenko.ds.Attribute.TextListOptions
5 integer_options optional plenko.ds.Attribute.IntegerOptions
6 integer_list_options optional plenko.ds.Attribute.IntegerListOptions
7 boolean_options optional plenko.ds.Attribute.BooleanOptions
8 selection_options optional plenko.ds.Attribute.SelectionOptions
9 selection_list_options optional plenko.ds.Attribute.SelectionListOptions
10 user_options optional plenko.ds.Attribute.UserOptions
11 user_list_options optional plenko.ds.Attribute.UserListOptions
12 date_options optional plenko.ds.Attribute.DateOptions
oneof attribute_options: text_options text_list_options integer_options integer_list_options boolean_options selection_options selection_list_options user_options user_list_options date_options
)"},
      {Attribute_UserOptions::descriptor(), ""},
      {Attribute_UserListOptions::descriptor(),
       R"(1 max_entries optional int32
2 options optional plenko.ds.Attribute.UserOptions
)"},
      {Attribute_DateOptions::descriptor(),
       R"(enum DateFormat: DATE_FORMAT_UNSPECIFIED=0 FULL_DATE=1 LONG_DATE=2 MEDIUM_DATE=3 SHORT_DATE=4
1 date_format optional plenko.ds.Attribute.DateOptions.DateFormat deprecated
2 min_value optional plenko.ds.Date
3 max_value optional plenko.ds.Date
4 date_format_string optional string
)"},
      {DeltaCategoryMetadata::descriptor(),
       R"(1 type required plenko.ds.DeltaType
2 category_metadata optional plenko.ds.CategoryMetadata
3 prev_position optional int32
4 position optional int32
)"},
      {CategoryQuerySpec::descriptor(),
       R"(1 category_spec repeated plenko.ds.CategorySpec
)"},
      {CategorySpec::descriptor(),
       R"(1 category_name optional string
2 attributes repeated plenko.ds.AttributeSpec
)"},
      {AttributeSpec::descriptor(),
       R"(1 query_guid optional string
2 user optional plenko.ds.Permission
15 invert optional bool
3 boolean_spec optional plenko.ds.BooleanSpec
14 date_spec optional plenko.ds.CategoryDateSpec
11 user_list_spec optional plenko.ds.CategoryUserListSpec
12 user_spec optional plenko.ds.CategoryUserSpec
9 integer_list_spec optional plenko.ds.IntegerListSpec
8 integer_spec optional plenko.ds.IntegerSpec
7 selection_list_spec optional plenko.ds.SelectionListSpec
6 selection_spec optional plenko.ds.SelectionSpec
5 text_list_spec optional plenko.ds.TextListSpec
4 text_spec optional plenko.ds.TextSpec
10 is_attribute_set_spec optional plenko.ds.IsAttributeSetSpec
oneof query_spec: boolean_spec date_spec user_list_spec user_spec integer_list_spec integer_spec selection_list_spec selection_spec text_list_spec text_spec is_attribute_set_spec
)"},
      {BooleanSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 EQUALS=1
2 operator optional plenko.ds.BooleanSpec.Operator
3 values repeated bool
)"},
      {TextSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 EQUALS=1 CONTAINS=2 STARTS_WITH=3
2 operator optional plenko.ds.TextSpec.Operator
3 values repeated string
)"},
      {TextListSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 INCLUDES=1
2 operator optional plenko.ds.TextListSpec.Operator
3 values repeated string
)"},
      {SelectionSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 EQUALS=1
2 operator optional plenko.ds.SelectionSpec.Operator
3 values repeated string
)"},
      {SelectionListSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 INCLUDES=1
2 operator optional plenko.ds.SelectionListSpec.Operator
3 values repeated string
)"},
      {IntegerSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 EQUALS=1 GREATER_THAN=2 LESS_THAN=3
2 operator optional plenko.ds.IntegerSpec.Operator
3 values repeated int64
)"},
      {IntegerListSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 INCLUDES=1
2 operator optional plenko.ds.IntegerListSpec.Operator
3 values repeated int64
)"},
      {CategoryUserSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 EQUALS=1
2 operator optional plenko.ds.CategoryUserSpec.Operator
3 values repeated string
)"},
      {CategoryUserListSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 INCLUDES=1
2 operator optional plenko.ds.CategoryUserListSpec.Operator
3 values repeated string
)"},
      {CategoryDateSpec::descriptor(),
       R"(enum Operator: UNKNOWN_OPERATOR=0 EQUALS=1 GREATER_THAN=2 LESS_THAN=3
2 operator optional plenko.ds.CategoryDateSpec.Operator
3 values repeated plenko.ds.Date
)"},
      {IsAttributeSetSpec::descriptor(), ""},
  });
}

TEST(EnterpriseMetadataSchemaTest, RequiredFieldsOfResponsesAndDeltas) {
  // Status 0 is not a Status: the required field stays unset.
  EXPECT_FALSE(CategoryMetadataResponse().ParseFromString(FromHex("08 00")));
  ChangeCategoryLinksResponse links;
  ASSERT_TRUE(links.ParseFromString(FromHex("08 00")));
  EXPECT_FALSE(links.has_status());
  EXPECT_EQ(links.status(), SUCCESS);
  EXPECT_EQ(WireHex(links), "08 00");

  CategoryMetadataResponse response;
  EXPECT_FALSE(response.IsInitialized());
  response.set_status(UNAVAILABLE_RESOURCE);
  response.add_category_metadata();
  EXPECT_TRUE(response.IsInitialized());

  EXPECT_TRUE(CategoryMetadataDeltaResponse().ParseFromString(FromHex("")));
  EXPECT_FALSE(CategoryMetadataDeltaResponse().ParseFromString(FromHex("08 01 12 02 08 02 12 00")));
  links.mutable_team_plenko();
  EXPECT_FALSE(links.IsInitialized());
  EXPECT_FALSE(UpdateCategoryMetadataResponse().ParseFromString(FromHex("0A 02 1A 00")));

  DeltaCategoryMetadata delta;
  delta.set_type(UPDATE);
  delta.set_position(-1);
  delta.Clear();
  EXPECT_EQ(delta.type(), INSERT);
  EXPECT_EQ(delta.position(), 0);
  EXPECT_FALSE(delta.IsInitialized());
}

TEST(EnterpriseMetadataSchemaTest, AttributeValueBytes) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  AttributeValue value;
  value.set_text_value("t");
  value.set_value_type(AttributeValue::TEXT);
  value.set_name("n");
  EXPECT_EQ(WireHex(value), "0A 01 6E 20 02 32 01 74");
#pragma GCC diagnostic pop

  // integer_values accepts single and packed elements and is always written one per key.
  AttributeValue integers;
  ASSERT_TRUE(ParseHex("60 01 62 02 03 04 A0 01 FF FF FF FF FF FF FF FF FF 01", &integers));
  ASSERT_EQ(integers.integer_values_size(), 3);
  EXPECT_EQ(integers.integer_values(2), 4);
  EXPECT_EQ(WireHex(integers), "60 01 60 03 60 04 A0 01 FF FF FF FF FF FF FF FF FF 01");

  AttributeValue undeclared;
  ASSERT_TRUE(ParseHex("20 0D 72 00", &undeclared));
  EXPECT_FALSE(undeclared.has_value_type());
  EXPECT_EQ(WireHex(undeclared), "72 00 20 0D");
  SimpleAttributeValue simple;
  ASSERT_TRUE(ParseHex("08 09", &simple));
  EXPECT_FALSE(simple.has_value_type());

  CategoryAttributeValueDelta edit;
  edit.add_set_user_email_values("u");
  edit.set_set_date_string_value("d");
  EXPECT_EQ(WireHex(edit), "82 01 01 75 8A 01 01 64");
}

TEST(EnterpriseMetadataSchemaTest, AttributeTypeOptionsOneof) {
  Attribute attribute;
  ASSERT_TRUE(ParseHex("42 00 9A 01 00", &attribute));
  EXPECT_EQ(attribute.type_options_case(), Attribute::kDateOptions);
  EXPECT_FALSE(attribute.has_text_options());
  ASSERT_TRUE(ParseHex("9A 01 00 42 02 08 01 42 02 10 05", &attribute));
  EXPECT_EQ(attribute.type_options_case(), Attribute::kTextOptions);
  EXPECT_EQ(attribute.text_options().min_size(), 1);
  EXPECT_EQ(attribute.text_options().max_size(), 5);

  Attribute target;
  target.mutable_selection_options()->add_choices()->set_label("l");
  Attribute source;
  source.mutable_user_options();
  target.MergeFrom(source);
  EXPECT_EQ(target.type_options_case(), Attribute::kUserOptions);
  EXPECT_EQ(WireHex(target), "8A 01 00");
  target.MergeFrom(Attribute());
  EXPECT_EQ(target.type_options_case(), Attribute::kUserOptions);

  Attribute_UserListOptions list;
  list.mutable_options();
  EXPECT_EQ(WireHex(list), "12 00");

  // The deprecated date_format still takes only declared numbers.
  Attribute_DateOptions date;
  ASSERT_TRUE(ParseHex("08 05", &date));
  EXPECT_EQ(WireHex(date), "08 05");
  ASSERT_TRUE(ParseHex("08 04", &date));
  EXPECT_EQ(WireHex(date), "08 04");
  EXPECT_TRUE(Attribute_DateOptions_DateFormat_IsValid(4));
}

TEST(EnterpriseMetadataSchemaTest, PublishedCategoryBytes) {
  PublishedCategory category;
  category.set_latest_name("l");
  category.mutable_capabilities();
  category.set_name("n");
  EXPECT_EQ(WireHex(category), "0A 01 6E 6A 00 72 01 6C");

  PublishedCategory_Capabilities capabilities;
  capabilities.set_can_apply(true);
  capabilities.set_can_remove(false);
  EXPECT_EQ(WireHex(capabilities), "10 01 20 00");

  PublishedCategoriesRequest request;
  ASSERT_TRUE(ParseHex("08 01 12 00 20 02 18 05", &request));
  EXPECT_EQ(request.limit(), 5);
  EXPECT_EQ(WireHex(request), "18 05 08 01 12 00 20 02");

  PublishedCategoryResponse response;
  ASSERT_TRUE(ParseHex("08 0E 08 AC 02", &response));
  EXPECT_EQ(response.status(), INVALID_ARGUMENT);
  EXPECT_EQ(WireHex(response), "08 0E 08 AC 02");
  EXPECT_FALSE(PublishedCategoriesResponse().ParseFromString(FromHex("08 80 02")));
}

TEST(EnterpriseMetadataSchemaTest, CategoryQuerySpecs) {
  AttributeSpec attribute_spec;
  EXPECT_FALSE(attribute_spec.invert());
  ASSERT_TRUE(ParseHex("22 00 42 00", &attribute_spec));
  EXPECT_EQ(attribute_spec.query_spec_case(), AttributeSpec::kIntegerSpec);

  AttributeSpec is_set;
  is_set.mutable_is_attribute_set_spec();
  is_set.set_invert(true);
  is_set.set_query_guid("g");
  EXPECT_EQ(WireHex(is_set), "0A 01 67 52 00 78 01");

  BooleanSpec boolean;
  boolean.add_values(true);
  boolean.add_values(false);
  EXPECT_EQ(WireHex(boolean), "18 01 18 00");

  IntegerSpec integer;
  ASSERT_TRUE(ParseHex("1A 03 01 AC 02 18 05", &integer));
  ASSERT_EQ(integer.values_size(), 3);
  EXPECT_EQ(integer.values(1), 300);
  EXPECT_EQ(WireHex(integer), "18 01 18 AC 02 18 05");

  TextSpec text;
  ASSERT_TRUE(ParseHex("10 04 1A 01 61", &text));
  EXPECT_EQ(text.operator_(), TextSpec::UNKNOWN_OPERATOR);
  EXPECT_EQ(WireHex(text), "1A 01 61 10 04");

  AttributeSpec target;
  target.mutable_text_spec()->add_values("t");
  AttributeSpec source;
  source.mutable_selection_spec()->add_values("s");
  target.MergeFrom(source);
  EXPECT_EQ(target.query_spec_case(), AttributeSpec::kSelectionSpec);
  EXPECT_EQ(target.selection_spec().values(0), "s");
}

}  // namespace
}  // namespace plenko::ds
