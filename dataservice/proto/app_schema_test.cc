// Contract and wire tests of the app schema. The local store keeps the app list
// (AppSettingsResponse) serialized whole, so its bytes are a stored format.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/schema_contract_testing.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::FromHex;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(AppSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*ListAppSettingsRequest::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/dataservice_request_descriptor.proto
import dataservice/proto/item.proto
import dataservice/proto/status.proto
import apps/jspb/jspb.proto
messages: ListAppSettingsRequest AppSettingsRequest AppSettingsResponse GetAppRequest GetAppResponse InsertAppRequest DeleteAppRequest UpdateAppRequest MutateAppResponse AuthorizeAppForItemRequest AuthorizeAppForItemResponse App Icon RankingInfo TypeScore
enums:
)");
  ExpectContracts({
      {ListAppSettingsRequest::descriptor(),
       R"(enum Type: INSTALLED=1 INSTALLED_APP_DATA=2 ALL_INSTALLABLE_APPS=3 INSTALLED_APP_DATA_WITH_QUOTA=4
1 type required plenko.ds.ListAppSettingsRequest.Type
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
3 app_filter_extension repeated string
4 app_filter_mime_type repeated string
)"},
      {AppSettingsRequest::descriptor(),
       R"(1 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {AppSettingsResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 app repeated plenko.ds.App
3 error_message optional string
4 default_app_ids repeated string
)"},
      {GetAppRequest::descriptor(),
       R"(1 app_id optional string
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {GetAppResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 app optional plenko.ds.App
)"},
      {InsertAppRequest::descriptor(),
       R"(1 app_id required string
2 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {DeleteAppRequest::descriptor(),
       R"(1 app_id required string
2 delete_app_data optional bool
3 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {UpdateAppRequest::descriptor(),
       R"(1 app_id required string
2 use_by_default optional bool
3 delete_app_data optional bool
4 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {MutateAppResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 app optional plenko.ds.App
3 error_message optional string
4 app_id optional string
)"},
      {AuthorizeAppForItemRequest::descriptor(),
       R"(1 app_id optional string
2 item_id optional string
3 propagate optional bool
4 request_descriptor optional plenko.ds.DataserviceRequestDescriptor
)"},
      {AuthorizeAppForItemResponse::descriptor(),
       R"(1 status required plenko.ds.Status
2 item optional plenko.ds.Item
)"},
      {App::descriptor(),
       R"(enum AppType: WEB_ONLY=1 WEB_AND_FERULO_EXTENSION=2 FERULO_EXTENSION_ONLY=3
1 id required string
2 name optional string
3 use_by_default optional bool =false
4 primary_mime_type repeated string
5 secondary_mime_type repeated string
6 app_icon repeated plenko.ds.Icon
7 open_url_template optional string
8 create_url optional string
9 create_in_folder_template optional string
10 object_type optional string
11 supports_create optional bool
12 supports_import optional bool
13 supports_multi_open optional bool
14 installed optional bool
15 authorized optional bool
16 product_url optional string
17 primary_file_extension repeated string
18 secondary_file_extension repeated string
19 short_description optional string
20 long_description optional string
21 product_id optional string
22 removable optional bool
23 type optional plenko.ds.App.AppType
24 ferulo_extension_id repeated string
25 has_app_data optional bool
26 app_data_quota_bytes_used optional int64
27 supports_offline_create optional bool
28 requires_authorization_before_open_with optional bool
29 ranking_info optional plenko.ds.RankingInfo
30 has_plenko_wide_scope optional bool
31 is_source optional bool
32 is_plenko_branded_app optional bool
33 hidden optional bool
34 supports_mobile_browser optional bool
35 supports_team_plenkos optional bool
36 has_qorm_listing optional bool
)"},
      {Icon::descriptor(),
       R"(enum Category: APPLICATION=1 DOCUMENT=2 DOCUMENT_SHARED=3
1 category optional plenko.ds.Icon.Category
2 size optional int32
3 url optional string
)"},
      {RankingInfo::descriptor(),
       R"(1 absolute_score optional int32
2 mime_type_score repeated plenko.ds.TypeScore
3 file_extension_score repeated plenko.ds.TypeScore
)"},
      {TypeScore::descriptor(),
       R"(1 type optional string
2 score optional int32
)"},
  });
}

TEST(AppSchemaTest, DefaultsOfEnumerationsWithoutZero) {
  EXPECT_EQ(ListAppSettingsRequest().type(), ListAppSettingsRequest::INSTALLED);
  EXPECT_EQ(App().type(), App::WEB_ONLY);
  EXPECT_EQ(Icon().category(), Icon::APPLICATION);
  EXPECT_EQ(MutateAppResponse().status(), SUCCESS);

  App app;
  app.set_id("a");
  app.set_type(App::FERULO_EXTENSION_ONLY);
  app.Clear();
  EXPECT_EQ(app.type(), App::WEB_ONLY);
  EXPECT_EQ(WireHex(app), "");
}

// The app list as the local store writes it, with an unknown field it must carry along.
constexpr char kStoredAppList[] =
    "08 01"
    " 12 0F 0A 01 61 12 01 4E 22 01 6D B8 01 02 88 02 01"  // app: id, name, mime, type, hidden
    " 22 01 64"                                            // default_app_ids
    " 48 01";                                              // unknown field 9

TEST(AppSchemaTest, StoredAppListBytes) {
  AppSettingsResponse list;
  ASSERT_TRUE(ParseHex(kStoredAppList, &list));
  ASSERT_EQ(list.app_size(), 1);
  EXPECT_EQ(list.app(0).id(), "a");
  EXPECT_EQ(list.app(0).type(), App::WEB_AND_FERULO_EXTENSION);
  EXPECT_TRUE(list.app(0).hidden());
  EXPECT_EQ(WireHex(list), kStoredAppList);

  AppSettingsResponse built;
  built.set_status(SUCCESS);
  App* app = built.add_app();
  app->set_id("a");
  app->set_name("N");
  app->add_primary_mime_type("m");
  app->set_type(App::WEB_AND_FERULO_EXTENSION);
  app->set_hidden(true);
  built.add_default_app_ids("d");
  EXPECT_EQ(WireHex(built) + " 48 01", kStoredAppList);
}

TEST(AppSchemaTest, RequiredFieldsDecideInitialization) {
  struct Case {
    const char* name;
    std::unique_ptr<google::protobuf::Message> message;
    const char* wire;
    bool initialized;
  };
  Case cases[] = {
      {"list request without type", std::make_unique<ListAppSettingsRequest>(), "1A 01 78", false},
      {"list request with undeclared type", std::make_unique<ListAppSettingsRequest>(), "08 05", false},
      {"list request with type", std::make_unique<ListAppSettingsRequest>(), "08 04", true},
      {"app without id", std::make_unique<App>(), "12 01 4E", false},
      {"app with empty id", std::make_unique<App>(), "0A 00", true},
      {"insert without app_id", std::make_unique<InsertAppRequest>(), "", false},
      {"delete without app_id", std::make_unique<DeleteAppRequest>(), "10 01", false},
      {"update without app_id", std::make_unique<UpdateAppRequest>(), "10 01", false},
      {"list without status", std::make_unique<AppSettingsResponse>(), "1A 01 65", false},
      {"list whose app lacks id", std::make_unique<AppSettingsResponse>(), "08 01 12 00", false},
      {"mutate whose app lacks id", std::make_unique<MutateAppResponse>(), "08 01 12 00", false},
      {"mutate without status", std::make_unique<MutateAppResponse>(), "22 01 61", false},
      {"get whose app lacks id", std::make_unique<GetAppResponse>(), "12 00", false},
      {"get without status or app", std::make_unique<GetAppResponse>(), "", true},
      {"authorize whose item lacks id", std::make_unique<AuthorizeAppForItemResponse>(), "08 01 12 00",
       false},
      {"authorize without status", std::make_unique<AuthorizeAppForItemResponse>(), "", false},
      {"ranking info", std::make_unique<RankingInfo>(), "08 01", true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<google::protobuf::Message> whole(c.message->New());
    EXPECT_EQ(whole->ParseFromString(FromHex(c.wire)), c.initialized);
    ASSERT_TRUE(ParseHex(c.wire, c.message.get()));
    EXPECT_EQ(c.message->IsInitialized(), c.initialized);
    // A partial parse keeps everything that was read; unknown numbers are written back last.
    EXPECT_EQ(c.message->ByteSizeLong(), FromHex(c.wire).size());
  }
}

TEST(AppSchemaTest, UndeclaredEnumerationNumbersStayUnknown) {
  App app;
  ASSERT_TRUE(ParseHex("B8 01 04 0A 01 61", &app));
  EXPECT_FALSE(app.has_type());
  EXPECT_EQ(app.type(), App::WEB_ONLY);
  EXPECT_EQ(WireHex(app), "0A 01 61 B8 01 04");

  Icon icon;
  ASSERT_TRUE(ParseHex("08 00 10 FF FF FF FF FF FF FF FF FF 01", &icon));
  EXPECT_FALSE(icon.has_category());
  EXPECT_EQ(icon.size(), -1);
  EXPECT_EQ(WireHex(icon), "10 FF FF FF FF FF FF FF FF FF 01 08 00");

  EXPECT_TRUE(ListAppSettingsRequest_Type_IsValid(4));
  EXPECT_FALSE(ListAppSettingsRequest_Type_IsValid(0));
  EXPECT_FALSE(App_AppType_IsValid(4));
  EXPECT_FALSE(Icon_Category_IsValid(0));
}

}  // namespace
}  // namespace plenko::ds
