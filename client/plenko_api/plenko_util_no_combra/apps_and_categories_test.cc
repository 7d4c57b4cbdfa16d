#include "client/plenko_api/plenko_util_no_combra/apps_and_categories.h"

#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/plenko_util_no_combra/json_test_util_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::AppSettingsResponse;
using plenko::ds::CategoryMetadataResponse;

TEST(ParseAppsTest, OneAppPerElement) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"[]", ""},
      {R"([{"id": "app1", "name": "Editor", "hidden": false, "supportsCreate": true,
           "supportsMobileBrowser": true, "primaryMimeTypes": ["text/plain"],
           "secondaryMimeTypes": ["a/b", 7, "c/d"], "primaryFileExtensions": ["txt"],
           "secondaryFileExtensions": ["md"], "kind": "app", "type": "x"}])",
       R"(app { id: "app1" name: "Editor" primary_mime_type: "text/plain"
                secondary_mime_type: "a/b" secondary_mime_type: "c/d" supports_create: true
                hidden: false supports_mobile_browser: true primary_file_extension: "txt"
                secondary_file_extension: "md" })"},
      {R"([{"id": "a", "hidden": "true", "supportsCreate": 1}, 3, {"id": "b"}])",
       R"(app { id: "a" } app { } app { id: "b" })"},
      {R"({"id": "not a list"})", ""},
  };
  for (const auto& c : cases) {
    bool parsed = false;
    const AppSettingsResponse response = ReadJson<AppSettingsResponse>(
        c.json, [&](json::Parser* parser, AppSettingsResponse* out) {
          parsed = ParseApps(parser, out);
        });
    EXPECT_TRUE(parsed) << c.json;
    EXPECT_EQ(response.ShortDebugString(), Canonical<AppSettingsResponse>(c.expected)) << c.json;
  }
}

TEST(ParseCategoryMetadataTest, AttributeValuesByType) {
  const struct {
    const char* json;
    const char* expected;
    int logs;
  } cases[] = {
      {R"([{"categoryName": "Legal", "attributeValues": {
            "b": {"id": "f1", "boolean": true},
            "a": {"id": "f2", "text": "draft"}}}])",
       R"(category_metadata { name: "Legal"
            attribute_value { id: "f2" value_type: TEXT text_value: "draft" }
            attribute_value { id: "f1" value_type: BOOLEAN boolean_value: true } })",
       0},
      {R"([{"attributeValues": {"x": 5}}])",
       "category_metadata { attribute_value { value_type: UNKNOWN_VALUE_TYPE } }", 1},
      {R"([{"attributeValues": {"x": {"id": "only"}}}])",
       R"(category_metadata { attribute_value { id: "only" value_type: UNKNOWN_VALUE_TYPE } })", 1},
      {R"([{"attributeValues": {"x": {"boolean": "true"}}}])",
       "category_metadata { attribute_value { value_type: BOOLEAN } }", 0},
      {R"([{"attributeValues": {"x": {"integer": "42"}, "y": {"integer": 42.0},
                                 "z": {"integer": ""}}}])",
       R"(category_metadata { attribute_value { value_type: INTEGER integer_value: 42 }
            attribute_value { value_type: INTEGER integer_value: 42 }
            attribute_value { value_type: INTEGER integer_value: 0 } })",
       0},
      {R"([{"attributeValues": {"w": {"integer": 42.5}, "x": {"integer": "42 "},
                                 "y": {"integer": "4.2"}}}])",
       R"(category_metadata { attribute_value { value_type: INTEGER }
            attribute_value { value_type: INTEGER } attribute_value { value_type: INTEGER } })",
       0},
      {R"([{"attributeValues": {"x": {"integer": "1", "integerList": [2, "3", "x", 4.5]}}}])",
       R"(category_metadata { attribute_value { value_type: INTEGER_LIST integer_value: 1
            integer_values: 2 integer_values: 3 } })",
       0},
      {R"([{"attributeValues": {"x": {"text": "t", "textList": ["u", 1],
                                       "selectionList": ["s"], "longText": "l"}}}])",
       R"(category_metadata { attribute_value { value_type: TEXT_LIST text_value: "t"
            text_values: "u" long_text_value: "l" selection_values: "s" } })",
       0},
      {R"([{"attributeValues": {"x": {"selection": "one"}}}])",
       R"(category_metadata { attribute_value { value_type: SELECTION selection_value: "one" } })",
       0},
      {R"([{"attributeValues": [{"text": "ignored"}]}, "x"])",
       "category_metadata { } category_metadata { }", 0},
  };
  for (const auto& c : cases) {
    auto capture = LogCapture::Install();
    bool parsed = false;
    const CategoryMetadataResponse response = ReadJson<CategoryMetadataResponse>(
        c.json, [&](json::Parser* parser, CategoryMetadataResponse* out) {
          parsed = ParseCategoryMetadata(parser, out);
        });
    EXPECT_TRUE(parsed) << c.json;
    EXPECT_EQ(response.ShortDebugString(), Canonical<CategoryMetadataResponse>(c.expected))
        << c.json;
    EXPECT_EQ(capture->Count("No value found for category attribute value"), c.logs) << c.json;
  }
}

TEST(ParseCategoryMetadataTest, FailedDocumentFillsNothing) {
  json::Parser parser;
  parser.Parse("[{");
  CategoryMetadataResponse categories;
  AppSettingsResponse apps;
  EXPECT_FALSE(ParseCategoryMetadata(&parser, &categories));
  EXPECT_FALSE(ParseApps(&parser, &apps));
  EXPECT_EQ(categories.category_metadata_size(), 0);
  EXPECT_EQ(apps.app_size(), 0);
}

}  // namespace
}  // namespace ombrel::no_combra
