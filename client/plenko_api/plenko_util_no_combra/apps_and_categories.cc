// Apps and category metadata from JSON: one table per message, walked once per list element.

#include "client/plenko_api/plenko_util_no_combra/apps_and_categories.h"

#include <cstdint>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

namespace ombrel::no_combra {
namespace {

using plenko::ds::App;
using plenko::ds::AttributeValue;
using plenko::ds::CategoryMetadata;

const json::FieldTable<App>& AppFields() {
  static const auto* const fields = new json::FieldTable<App>{
      {"id", &json::StrSetter<App, &App::set_id>},
      {"name", &json::StrSetter<App, &App::set_name>},
      {"hidden", &json::Setter<App, bool, &App::set_hidden>},
      {"supportsCreate", &json::Setter<App, bool, &App::set_supports_create>},
      {"supportsMobileBrowser", &json::Setter<App, bool, &App::set_supports_mobile_browser>},
      {"primaryMimeTypes", &StrArraySetter<App, &App::add_primary_mime_type>},
      {"secondaryMimeTypes", &StrArraySetter<App, &App::add_secondary_mime_type>},
      {"primaryFileExtensions", &StrArraySetter<App, &App::add_primary_file_extension>},
      {"secondaryFileExtensions", &StrArraySetter<App, &App::add_secondary_file_extension>},
  };
  return *fields;
}

void AddIntegerValues(json::Parser* parser, AttributeValue* value) {
  parser->ForEachElement([&] {
    int64_t number = 0;
    if (ParseInt64(parser, &number)) value->add_integer_values(number);
  });
}

// Records the value's type first, so that a value of the wrong kind still tells what it was meant
// to be, then reads it.
template <AttributeValue::ValueType kType, void (*Read)(json::Parser*, AttributeValue*)>
void TypedValueSetter(json::Parser* parser, AttributeValue* value) {
  value->set_value_type(kType);
  Read(parser, value);
}

const json::FieldTable<AttributeValue>& AttributeValueFields() {
  using V = AttributeValue;
  static const auto* const fields = new json::FieldTable<V>{
      {"id", &json::StrSetter<V, &V::set_id>},
      {"boolean",
       &TypedValueSetter<V::BOOLEAN, &json::Setter<V, bool, &V::set_boolean_value>>},
      {"text", &TypedValueSetter<V::TEXT, &json::StrSetter<V, &V::set_text_value>>},
      {"textList", &TypedValueSetter<V::TEXT_LIST, &StrArraySetter<V, &V::add_text_values>>},
      {"longText",
       &TypedValueSetter<V::LONG_TEXT, &json::StrSetter<V, &V::set_long_text_value>>},
      {"selection",
       &TypedValueSetter<V::SELECTION, &json::StrSetter<V, &V::set_selection_value>>},
      {"selectionList",
       &TypedValueSetter<V::SELECTION_LIST, &StrArraySetter<V, &V::add_selection_values>>},
      {"integer",
       &TypedValueSetter<V::INTEGER, &Protobuf64Setter<V, &V::set_integer_value>>},
      {"integerList", &TypedValueSetter<V::INTEGER_LIST, &AddIntegerValues>},
  };
  return *fields;
}

// One attribute value per member of the "attributeValues" object; the member's name is not kept,
// the value's own "id" names it.
void ParseAttributeValues(json::Parser* parser, CategoryMetadata* category) {
  parser->ForEachMember([&](absl::string_view) {
    AttributeValue* value = category->add_attribute_value();
    json::ParseFields(parser, AttributeValueFields(), value);
    if (value->has_value_type()) return;
    OMBREL_LOG(ERROR) << "No value found for category attribute value";
    value->set_value_type(AttributeValue::UNKNOWN_VALUE_TYPE);
  });
}

const json::FieldTable<CategoryMetadata>& CategoryFields() {
  static const auto* const fields = new json::FieldTable<CategoryMetadata>{
      {"categoryName", &json::StrSetter<CategoryMetadata, &CategoryMetadata::set_name>},
      {"attributeValues", &ParseAttributeValues},
  };
  return *fields;
}

// Appends one entry per array element and fills it with `Table`.
template <typename Entry, typename Response, Entry* (Response::*Add)(),
          const json::FieldTable<Entry>& (*Table)()>
bool ParseList(json::Parser* parser, Response* response) {
  RepeatedSetter<Response, Entry, Add, &TableWalker<Entry, Table>>(parser, response);
  return !parser->failed();
}

}  // namespace

bool ParseApps(json::Parser* parser, plenko::ds::AppSettingsResponse* response) {
  return ParseList<App, plenko::ds::AppSettingsResponse, &plenko::ds::AppSettingsResponse::add_app,
                   &AppFields>(parser, response);
}

bool ParseCategoryMetadata(json::Parser* parser, plenko::ds::CategoryMetadataResponse* response) {
  return ParseList<CategoryMetadata, plenko::ds::CategoryMetadataResponse,
                   &plenko::ds::CategoryMetadataResponse::add_category_metadata, &CategoryFields>(
      parser, response);
}

}  // namespace ombrel::no_combra
