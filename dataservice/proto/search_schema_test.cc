// The search service's schema: its messages travel, opaque, inside the data-store suggestion
// messages, so what matters here is the wire contract (numbers, types, presence, oneofs, open
// enumerations, packed lists, strict UTF-8 and the nesting limit), held against golden bytes.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/search/annotations/field_options.pb.h"
#include "apps/search/v2beta2/common_resources.pb.h"
#include "apps/search/v2beta2/people_resources.pb.h"
#include "apps/search/v2beta2/query_resources.pb.h"
#include "apps/search/v2beta2/query_service.pb.h"
#include "dataservice/proto/schema_contract_testing.h"
#include "google/api/annotations.pb.h"
#include "google/api/field_behavior.pb.h"

namespace zarnok::apps::search::v2beta2 {
namespace {

using ::google::protobuf::Message;
using plenko::ds::schema_testing::ExpectEnumValues;
using plenko::ds::schema_testing::ExpectFields;
using plenko::ds::schema_testing::FromHex;
using plenko::ds::schema_testing::Hex;
using plenko::ds::schema_testing::LogCapture;

std::string Wire(const Message& m) { return m.SerializePartialAsString(); }

// Length-delimited field `tag` holding `body`, any length.
std::string EmbedLong(int tag, const std::string& body) {
  std::string out(1, static_cast<char>(tag));
  for (size_t n = body.size();; n >>= 7) {
    if (n < 0x80) {
      out.push_back(static_cast<char>(n));
      break;
    }
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
  }
  return out + body;
}

TEST(SearchSchemaTest, FieldContract) {
  ExpectFields(SearchRequest::descriptor(),
               {
                   {1, "query_options", "zarnok.apps.search.v2beta2.QueryOptions", "singular"},
                   {2, "query", "string", "singular"},
                   {3, "data_source_restrictions",
                    "zarnok.apps.search.v2beta2.DataSourceRestriction", "repeated"},
                   {4, "page_options", "zarnok.apps.search.v2beta2.PageOptions", "singular"},
                   {5, "facet_options", "zarnok.apps.search.v2beta2.FacetOptions", "repeated"},
                   {6, "sort_options", "zarnok.apps.search.v2beta2.SortOptions", "singular"},
                   {7, "debug_options", "zarnok.apps.search.v2beta2.DebugOptions", "singular"},
               });
  ExpectFields(
      SearchResponse::descriptor(),
      {
          {1, "original_query", "string", "singular"},
          {2, "query_interpretation", "zarnok.apps.search.v2beta2.QueryInterpretation", "singular"},
          {3, "suggest_result", "zarnok.apps.search.v2beta2.SuggestResult", "repeated"},
          {4, "search_result", "zarnok.apps.search.v2beta2.SearchResult", "repeated"},
          {5, "next_page_token", "string", "singular"},
          {6, "facet_result", "zarnok.apps.search.v2beta2.FacetResult", "repeated"},
          {7, "result_counts", "zarnok.apps.search.v2beta2.ResultCounts", "singular"},
          {8, "debug_info", "zarnok.apps.search.v2beta2.ResponseDebugInfo", "singular"},
          {9, "request_info", "zarnok.apps.search.v2beta2.RequestInfo", "singular"},
      });
  ExpectFields(SuggestRequest::descriptor(),
               {
                   {1, "query_options", "zarnok.apps.search.v2beta2.QueryOptions", "singular"},
                   {2, "query", "string", "singular"},
                   {3, "data_source_restrictions",
                    "zarnok.apps.search.v2beta2.DataSourceRestriction", "repeated"},
                   {4, "debug_options", "zarnok.apps.search.v2beta2.DebugOptions", "singular"},
               });
  ExpectFields(SuggestResponse::descriptor(),
               {
                   {1, "original_query", "string", "singular"},
                   {2, "suggest_result", "zarnok.apps.search.v2beta2.SuggestResult", "repeated"},
                   {4, "request_info", "zarnok.apps.search.v2beta2.RequestInfo", "singular"},
               });
  ExpectFields(ListQuerySourcesRequest::descriptor(),
               {
                   {1, "query_options", "zarnok.apps.search.v2beta2.QueryOptions", "singular"},
                   {2, "page_options", "zarnok.apps.search.v2beta2.PageOptions", "singular"},
                   {3, "debug_options", "zarnok.apps.search.v2beta2.DebugOptions", "singular"},
               });
  ExpectFields(ListQuerySourcesResponse::descriptor(),
               {
                   {1, "sources", "zarnok.apps.search.v2beta2.QuerySource", "repeated"},
                   {2, "next_page_token", "string", "singular"},
               });
  ExpectFields(QueryOptions::descriptor(),
               {
                   {1, "search_application_id", "string", "singular"},
                   {2, "language_code", "string", "singular"},
                   {3, "time_zone", "string", "singular"},
                   {4, "query_interpretation_options",
                    "zarnok.apps.search.v2beta2.QueryInterpretationOptions", "singular"},
                   {5, "request_id", "string", "singular"},
                   {6, "return_only_suggestions", "bool", "oneof result_restriction"},
                   {7, "return_only_search_results", "bool", "oneof result_restriction"},
               });
  ExpectFields(RequestInfo::descriptor(), {
                                              {1, "request_id", "string", "singular"},
                                              {2, "request_serving_completed", "bool", "singular"},
                                          });
  ExpectFields(QueryInterpretationOptions::descriptor(),
               {
                   {1, "enable_verbatim_mode", "bool", "singular"},
               });
  ExpectFields(PageOptions::descriptor(), {
                                              {1, "page_token", "string", "singular"},
                                              {2, "page_size", "int32", "singular"},
                                          });
  ExpectFields(QuerySuggestion::descriptor(),
               {
                   {1, "type", "zarnok.apps.search.v2beta2.QuerySuggestion.Type", "singular"},
               });
  ExpectFields(FilterSuggestion::descriptor(),
               {
                   {1, "filter", "zarnok.apps.search.v2beta2.Filter", "singular"},
               });
  ExpectFields(
      ResultDisplayMetadata::descriptor(),
      {
          {1, "object_type_label", "string", "singular"},
          {2, "metalines", "zarnok.apps.search.v2beta2.ResultDisplayMetadata.ResultDisplayLine",
           "repeated"},
      });
  ExpectFields(ResultDisplayMetadata_ResultDisplayField::descriptor(),
               {
                   {1, "label", "string", "singular"},
                   {2, "operator_name", "string", "singular"},
                   {3, "property", "zarnok.apps.search.v2beta2.NamedProperty", "singular"},
               });
  ExpectFields(
      ResultDisplayMetadata_ResultDisplayLine::descriptor(),
      {
          {1, "fields", "zarnok.apps.search.v2beta2.ResultDisplayMetadata.ResultDisplayField",
           "repeated"},
      });
  ExpectFields(
      DocumentMetadata::descriptor(),
      {
          {1, "mime_type", "string", "singular"},
          {2, "thumbnail_url", "string", "singular"},
          {3, "owner", "zarnok.apps.search.v2beta2.Person", "singular"},
          {4, "snippet", "zarnok.apps.search.v2beta2.Snippet", "singular"},
          {5, "create_time", "google.protobuf.Timestamp", "singular"},
          {6, "update_time", "google.protobuf.Timestamp", "singular"},
          {7, "named_property", "zarnok.apps.search.v2beta2.NamedProperty", "repeated"},
          {8, "display_options", "zarnok.apps.search.v2beta2.ResultDisplayMetadata", "singular"},
          {9, "object_type", "string", "singular"},
          {10, "result_type", "zarnok.apps.search.v2beta2.DocumentMetadata.ResultType", "singular"},
      });
  ExpectFields(MatchRange::descriptor(), {
                                             {1, "start", "int32", "singular"},
                                             {2, "end", "int32", "singular"},
                                         });
  ExpectFields(Snippet::descriptor(),
               {
                   {1, "snippet", "string", "singular"},
                   {2, "match_ranges", "zarnok.apps.search.v2beta2.MatchRange", "repeated"},
               });
  ExpectFields(
      SearchResult::descriptor(),
      {
          {1, "source", "zarnok.apps.search.v2beta2.Source", "singular"},
          {2, "title", "string", "singular"},
          {3, "url", "string", "singular"},
          {4, "document_metadata", "zarnok.apps.search.v2beta2.DocumentMetadata", "oneof content"},
          {5, "person", "zarnok.apps.search.v2beta2.Person", "oneof content"},
          {6, "short_answer", "zarnok.apps.search.v2beta2.ShortAnswer", "oneof content"},
          {7, "long_answer", "zarnok.apps.search.v2beta2.LongAnswer", "oneof content"},
          {8, "list_answer", "zarnok.apps.search.v2beta2.ListAnswer", "oneof content"},
          {9, "clustered_result", "zarnok.apps.search.v2beta2.SearchResult", "repeated"},
          {10, "debug_info", "zarnok.apps.search.v2beta2.ResultDebugInfo", "singular"},
      });
  ExpectFields(
      SuggestResult::descriptor(),
      {
          {1, "source", "zarnok.apps.search.v2beta2.Source", "singular"},
          {2, "suggested_query", "string", "singular"},
          {3, "query_suggestion", "zarnok.apps.search.v2beta2.QuerySuggestion", "oneof suggestion"},
          {4, "people_suggestion", "zarnok.apps.search.v2beta2.Person", "oneof suggestion"},
          {5, "group_suggestion", "zarnok.apps.search.v2beta2.Group", "oneof suggestion"},
          {6, "filter_suggestion", "zarnok.apps.search.v2beta2.FilterSuggestion",
           "oneof suggestion"},
          {7, "debug_info", "zarnok.apps.search.v2beta2.ResultDebugInfo", "singular"},
      });
  ExpectFields(DataSourceRestriction::descriptor(),
               {
                   {1, "source", "zarnok.apps.search.v2beta2.Source", "singular"},
                   {2, "filter_options", "zarnok.apps.search.v2beta2.FilterOptions", "repeated"},
               });
  ExpectFields(FacetOptions::descriptor(),
               {
                   {1, "source", "zarnok.apps.search.v2beta2.Source", "singular"},
                   {2, "object_type", "string", "singular"},
                   {3, "operator_name", "string", "singular"},
                   {4, "num_facet_buckets", "int32", "singular"},
               });
  ExpectFields(
      FacetBucket::descriptor(),
      {
          {1, "value", "zarnok.apps.search.v2beta2.Value", "oneof bucket_value"},
          {2, "range", "zarnok.apps.search.v2beta2.FacetBucket.Range", "oneof bucket_value"},
          {3, "exact_count", "int32", "singular"},
          {4, "estimated_count", "int32", "singular"},
          {5, "percentage", "int32", "singular"},
      });
  ExpectFields(FacetBucket_Range::descriptor(),
               {
                   {1, "start", "zarnok.apps.search.v2beta2.Value", "singular"},
                   {2, "end", "zarnok.apps.search.v2beta2.Value", "singular"},
               });
  ExpectFields(FacetResult::descriptor(),
               {
                   {1, "source_name", "string", "singular"},
                   {4, "object_type", "string", "singular"},
                   {2, "operator_name", "string", "singular"},
                   {3, "buckets", "zarnok.apps.search.v2beta2.FacetBucket", "repeated"},
               });
  ExpectFields(
      SortOptions::descriptor(),
      {
          {1, "operator_name", "string", "singular"},
          {2, "sort_order", "zarnok.apps.search.v2beta2.SortOptions.SortOrder", "singular"},
      });
  ExpectFields(ResponseDebugInfo::descriptor(),
               {
                   {1, "formatted_debug_info", "string", "singular"},
                   {2, "error_info", "zarnok.apps.search.v2beta2.ErrorInfo", "singular"},
               });
  ExpectFields(ResultDebugInfo::descriptor(),
               {
                   {1, "result_debug_id", "string", "singular"},
                   {2, "formatted_debug_info", "string", "singular"},
                   {3, "original_url", "string", "singular"},
                   {4, "score", "int32", "singular"},
                   {5, "extensions", "google.protobuf.Any", "repeated"},
               });
  ExpectFields(
      QueryInterpretation::descriptor(),
      {
          {1, "suggested_query_replacement", "string", "singular"},
          {2, "suggested_query_replacement_reason",
           "zarnok.apps.search.v2beta2.QueryInterpretation.InterpretationReason", "singular"},
          {3, "interpreted_query", "string", "singular"},
          {4, "interpretation_type",
           "zarnok.apps.search.v2beta2.QueryInterpretation.InterpretationType", "singular"},
          {5, "interpretation_reason",
           "zarnok.apps.search.v2beta2.QueryInterpretation.InterpretationReason", "singular"},
      });
  ExpectFields(ErrorMessage::descriptor(),
               {
                   {1, "source", "zarnok.apps.search.v2beta2.Source", "singular"},
                   {2, "error_message", "string", "singular"},
               });
  ExpectFields(ErrorInfo::descriptor(),
               {
                   {1, "error_messages", "zarnok.apps.search.v2beta2.ErrorMessage", "repeated"},
               });
  ExpectFields(SourceResultCount::descriptor(),
               {
                   {1, "source", "zarnok.apps.search.v2beta2.Source", "singular"},
                   {2, "has_more_results", "bool", "singular"},
                   {3, "result_count_estimate", "int64", "oneof result_count"},
                   {4, "result_count_exact", "int64", "oneof result_count"},
               });
  ExpectFields(
      ResultCounts::descriptor(),
      {
          {1, "result_count_estimate", "int64", "oneof result_count"},
          {2, "result_count_exact", "int64", "oneof result_count"},
          {3, "source_result_counts", "zarnok.apps.search.v2beta2.SourceResultCount", "repeated"},
      });
  ExpectFields(
      LongAnswer::descriptor(),
      {
          {1, "title", "string", "singular"},
          {2, "url", "string", "singular"},
          {3, "snippet", "zarnok.apps.search.v2beta2.Snippet", "singular"},
          {4, "document_metadata", "zarnok.apps.search.v2beta2.DocumentMetadata", "singular"},
      });
  ExpectFields(
      ShortAnswer::descriptor(),
      {
          {1, "title", "string", "singular"},
          {2, "url", "string", "singular"},
          {3, "answer_value", "string", "singular"},
          {4, "snippet", "zarnok.apps.search.v2beta2.Snippet", "singular"},
          {5, "document_metadata", "zarnok.apps.search.v2beta2.DocumentMetadata", "singular"},
      });
  ExpectFields(
      ListAnswer::descriptor(),
      {
          {1, "title", "string", "singular"},
          {2, "url", "string", "singular"},
          {3, "list_header", "zarnok.apps.search.v2beta2.Snippet", "singular"},
          {4, "list_items", "zarnok.apps.search.v2beta2.Snippet", "repeated"},
          {5, "document_metadata", "zarnok.apps.search.v2beta2.DocumentMetadata", "singular"},
      });
  ExpectFields(QueryOperator::descriptor(),
               {
                   {1, "operator_name", "string", "singular"},
                   {2, "less_than_operator_name", "string", "singular"},
                   {3, "greater_than_operator_name", "string", "singular"},
                   {4, "type", "zarnok.apps.search.v2beta2.QueryOperator.Type", "singular"},
                   {5, "display_name", "string", "singular"},
                   {6, "is_sortable", "bool", "singular"},
                   {7, "is_facetable", "bool", "singular"},
                   {8, "is_returnable", "bool", "singular"},
                   {9, "is_repeatable", "bool", "singular"},
                   {10, "is_suggestable", "bool", "singular"},
                   {11, "enum_values", "string", "repeated"},
               });
  ExpectFields(QuerySource::descriptor(),
               {
                   {1, "source", "zarnok.apps.search.v2beta2.Source", "singular"},
                   {2, "short_name", "string", "singular"},
                   {3, "display_name", "string", "singular"},
                   {4, "operators", "zarnok.apps.search.v2beta2.QueryOperator", "repeated"},
               });
  ExpectFields(
      Filter::descriptor(),
      {
          {1, "value_filter", "zarnok.apps.search.v2beta2.Filter.ValueFilter", "oneof filter"},
          {2, "composite_filter", "zarnok.apps.search.v2beta2.Filter.CompositeFilter",
           "oneof filter"},
      });
  ExpectFields(
      Filter_ValueFilter::descriptor(),
      {
          {1, "operator_name", "string", "singular"},
          {2, "operator_relation_type",
           "zarnok.apps.search.v2beta2.Filter.ValueFilter.OperatorRelationType", "singular"},
          {3, "value", "zarnok.apps.search.v2beta2.Value", "repeated"},
          {4, "sub_filter", "zarnok.apps.search.v2beta2.Filter", "repeated"},
      });
  ExpectFields(Filter_CompositeFilter::descriptor(),
               {
                   {1, "logic_operator",
                    "zarnok.apps.search.v2beta2.Filter.CompositeFilter.LogicOperator", "singular"},
                   {2, "sub_filters", "zarnok.apps.search.v2beta2.Filter", "repeated"},
               });
  ExpectFields(FilterOptions::descriptor(),
               {
                   {1, "object_type", "string", "singular"},
                   {2, "filter", "zarnok.apps.search.v2beta2.Filter", "singular"},
               });
  ExpectFields(FieldViolation::descriptor(), {
                                                 {1, "field", "string", "singular"},
                                                 {2, "description", "string", "singular"},
                                             });
  ExpectFields(Source::descriptor(), {
                                         {1, "name", "string", "singular"},
                                     });
  ExpectFields(DebugOptions::descriptor(),
               {
                   {1, "enable_debugging", "bool", "singular"},
                   {2, "trovik_logging",
                    "zarnok.apps.search.v2beta2.DebugOptions.TrovikLoggingLevel", "singular"},
                   {3, "backend_debug_level", "int32", "singular"},
                   {4, "meldrin_debug_level", "int32", "singular"},
                   {5, "opti_params", "string", "repeated"},
                   {6, "opts_params", "string", "repeated"},
                   {7, "optt_params", "string", "repeated"},
                   {8, "optq_params", "string", "repeated"},
               });
  ExpectFields(Name::descriptor(), {
                                       {1, "display_name", "string", "singular"},
                                   });
  ExpectFields(EmailAddress::descriptor(), {
                                               {1, "email_address", "string", "singular"},
                                               {2, "primary", "bool", "singular"},
                                               {3, "type", "string", "singular"},
                                               {4, "custom_type", "string", "singular"},
                                           });
  ExpectFields(Photo::descriptor(), {
                                        {1, "url", "string", "singular"},
                                    });
  ExpectFields(
      PhoneNumber::descriptor(),
      {
          {1, "phone_number", "string", "singular"},
          {2, "type", "zarnok.apps.search.v2beta2.PhoneNumber.PhoneNumberType", "singular"},
      });
  ExpectFields(Website::descriptor(), {
                                          {1, "type", "string", "singular"},
                                          {2, "url", "string", "singular"},
                                      });
  ExpectFields(PersonWorkLocation::descriptor(), {
                                                     {1, "area", "string", "singular"},
                                                     {2, "building_id", "string", "singular"},
                                                     {3, "custom_type", "string", "singular"},
                                                     {4, "desk_code", "string", "singular"},
                                                     {5, "floor_name", "string", "singular"},
                                                     {6, "floor_section", "string", "singular"},
                                                     {7, "type", "string", "singular"},
                                                 });
  ExpectFields(
      PersonWorkProfile::descriptor(),
      {
          {1, "employee_id", "string", "singular"},
          {2, "job_title", "string", "singular"},
          {3, "department", "string", "singular"},
          {4, "cost_center", "string", "singular"},
          {5, "address_me_as", "string", "singular"},
          {6, "location", "zarnok.apps.search.v2beta2.LocationValue", "singular"},
          {7, "calendar_url", "string", "singular"},
          {8, "managers", "zarnok.apps.search.v2beta2.Person", "repeated"},
          {9, "direct_reports", "zarnok.apps.search.v2beta2.Person", "repeated"},
          {10, "total_direct_reports_count", "int32", "singular"},
          {11, "admins", "zarnok.apps.search.v2beta2.Person", "repeated"},
          {12, "admin_to", "zarnok.apps.search.v2beta2.Person", "repeated"},
          {13, "fte_premile", "int32", "singular"},
          {14, "username", "string", "singular"},
          {15, "websites", "zarnok.apps.search.v2beta2.Website", "repeated"},
          {16, "organization_address", "string", "singular"},
          {17, "work_locations", "zarnok.apps.search.v2beta2.PersonWorkLocation", "repeated"},
          {51, "dotted_line_managers", "zarnok.apps.search.v2beta2.Person", "repeated"},
          {52, "dotted_line_reports", "zarnok.apps.search.v2beta2.Person", "repeated"},
          {53, "total_dotted_line_reports_count", "int32", "singular"},
      });
  ExpectFields(Person::descriptor(),
               {
                   {1, "name", "string", "singular"},
                   {2, "id", "string", "singular"},
                   {3, "person_names", "zarnok.apps.search.v2beta2.Name", "repeated"},
                   {4, "email_addresses", "zarnok.apps.search.v2beta2.EmailAddress", "repeated"},
                   {5, "phone_numbers", "zarnok.apps.search.v2beta2.PhoneNumber", "repeated"},
                   {6, "photos", "zarnok.apps.search.v2beta2.Photo", "repeated"},
                   {7, "birthday", "google.type.Date", "singular"},
                   {8, "work_profile", "zarnok.apps.search.v2beta2.PersonWorkProfile", "singular"},
               });
  ExpectFields(Group::descriptor(),
               {
                   {1, "name", "string", "singular"},
                   {2, "group_names", "zarnok.apps.search.v2beta2.Name", "repeated"},
                   {3, "email_addresses", "zarnok.apps.search.v2beta2.EmailAddress", "repeated"},
               });
  ExpectFields(OrvelSuitePrincipal::descriptor(),
               {
                   {1, "orvelsuite_user_email", "string", "oneof orvelsuite_principal"},
                   {2, "orvelsuite_group_email", "string", "oneof orvelsuite_principal"},
                   {3, "orvelsuite_domain", "bool", "oneof orvelsuite_principal"},
               });
  ExpectFields(Principal::descriptor(),
               {
                   {1, "orvelsuite_principal", "zarnok.apps.search.v2beta2.OrvelSuitePrincipal",
                    "oneof principal"},
                   {2, "user_resource_name", "string", "oneof principal"},
                   {3, "group_resource_name", "string", "oneof principal"},
               });
  ExpectFields(LocationValue::descriptor(),
               {
                   {1, "lat_lng", "google.type.LatLng", "singular"},
                   {2, "postal_address", "google.type.PostalAddress", "oneof address"},
                   {3, "formatted_address", "string", "oneof address"},
               });
  ExpectFields(ItemLink::descriptor(), {
                                           {1, "target_item_name", "string", "singular"},
                                           {2, "link_label", "string", "singular"},
                                       });
  ExpectFields(StructuredDataObject::descriptor(),
               {
                   {1, "properties", "zarnok.apps.search.v2beta2.NamedProperty", "repeated"},
               });
  ExpectFields(
      NamedProperty::descriptor(),
      {
          {1, "name", "string", "singular"},
          {3, "integer_values", "zarnok.apps.search.v2beta2.IntegerValues", "oneof value"},
          {4, "double_values", "zarnok.apps.search.v2beta2.DoubleValues", "oneof value"},
          {5, "timestamp_values", "zarnok.apps.search.v2beta2.TimestampValues", "oneof value"},
          {6, "boolean_value", "google.protobuf.BoolValue", "oneof value"},
          {7, "object_values", "zarnok.apps.search.v2beta2.ObjectValues", "oneof value"},
          {9, "enum_values", "zarnok.apps.search.v2beta2.EnumValues", "oneof value"},
          {10, "date_values", "zarnok.apps.search.v2beta2.DateValues", "oneof value"},
          {11, "user_id_values", "zarnok.apps.search.v2beta2.UserIdValues", "oneof value"},
          {12, "location_values", "zarnok.apps.search.v2beta2.LocationValues", "oneof value"},
          {13, "text_values", "zarnok.apps.search.v2beta2.TextValues", "oneof value"},
          {14, "html_values", "zarnok.apps.search.v2beta2.HtmlValues", "oneof value"},
          {15, "item_link_values", "zarnok.apps.search.v2beta2.ItemLinkValues", "oneof value"},
      });
  ExpectFields(Value::descriptor(),
               {
                   {1, "string_value", "string", "oneof value"},
                   {2, "integer_value", "int64", "oneof value"},
                   {3, "double_value", "double", "oneof value"},
                   {4, "timestamp_value", "google.protobuf.Timestamp", "oneof value"},
                   {5, "boolean_value", "bool", "oneof value"},
                   {6, "date_value", "google.type.Date", "oneof value"},
                   {7, "user_value", "zarnok.apps.search.v2beta2.Principal", "oneof value"},
                   {8, "location_value", "zarnok.apps.search.v2beta2.LocationValue", "oneof value"},
               });
  // The eleven value lists share one shape: field 1, `values`, repeated.
  const std::vector<std::pair<const google::protobuf::Descriptor*, std::string_view>> lists = {
      {IntegerValues::descriptor(), "int64"},
      {DoubleValues::descriptor(), "double"},
      {TimestampValues::descriptor(), "google.protobuf.Timestamp"},
      {ObjectValues::descriptor(), "zarnok.apps.search.v2beta2.StructuredDataObject"},
      {EnumValues::descriptor(), "string"},
      {DateValues::descriptor(), "google.type.Date"},
      {UserIdValues::descriptor(), "zarnok.apps.search.v2beta2.Principal"},
      {LocationValues::descriptor(), "zarnok.apps.search.v2beta2.LocationValue"},
      {TextValues::descriptor(), "string"},
      {HtmlValues::descriptor(), "string"},
      {ItemLinkValues::descriptor(), "zarnok.apps.search.v2beta2.ItemLink"},
  };
  for (const auto& [descriptor, type] : lists) {
    ExpectFields(descriptor, {{1, "values", type, "repeated"}});
  }
}

TEST(SearchSchemaTest, FileFactsAndMessageOrder) {
  struct FileFacts {
    const google::protobuf::FileDescriptor* file;
    std::string_view name;
    std::vector<std::string_view> messages;
  };
  const FileFacts files[] = {
      {QueryOptions::descriptor()->file(),
       "apps/search/v2beta2/query_resources.proto",
       {"QueryOptions",
        "RequestInfo",
        "QueryInterpretationOptions",
        "PageOptions",
        "QuerySuggestion",
        "FilterSuggestion",
        "ResultDisplayMetadata",
        "DocumentMetadata",
        "MatchRange",
        "Snippet",
        "SearchResult",
        "SuggestResult",
        "DataSourceRestriction",
        "FacetOptions",
        "FacetBucket",
        "FacetResult",
        "SortOptions",
        "ResponseDebugInfo",
        "ResultDebugInfo",
        "QueryInterpretation",
        "ErrorMessage",
        "ErrorInfo",
        "SourceResultCount",
        "ResultCounts",
        "LongAnswer",
        "ShortAnswer",
        "ListAnswer",
        "QueryOperator",
        "QuerySource"}},
      {SearchRequest::descriptor()->file(),
       "apps/search/v2beta2/query_service.proto",
       {"SearchRequest", "SearchResponse", "SuggestRequest", "SuggestResponse",
        "ListQuerySourcesRequest", "ListQuerySourcesResponse"}},
      {Person::descriptor()->file(),
       "apps/search/v2beta2/people_resources.proto",
       {"Name", "EmailAddress", "Photo", "PhoneNumber", "Website", "PersonWorkLocation",
        "PersonWorkProfile", "Person", "Group"}},
      {Value::descriptor()->file(),
       "apps/search/v2beta2/common_resources.proto",
       {"OrvelSuitePrincipal",
        "Principal",
        "StructuredDataObject",
        "LocationValue",
        "ItemLink",
        "IntegerValues",
        "DoubleValues",
        "TimestampValues",
        "ObjectValues",
        "EnumValues",
        "DateValues",
        "UserIdValues",
        "LocationValues",
        "TextValues",
        "HtmlValues",
        "ItemLinkValues",
        "NamedProperty",
        "Value",
        "Filter",
        "FilterOptions",
        "FieldViolation",
        "Source",
        "DebugOptions"}},
  };
  for (const FileFacts& facts : files) {
    SCOPED_TRACE(facts.name);
    EXPECT_EQ(facts.file->name(), facts.name);
    EXPECT_EQ(facts.file->package(), "zarnok.apps.search.v2beta2");
    EXPECT_EQ(facts.file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_TRUE(facts.file->options().cc_enable_arenas());
    ASSERT_EQ(facts.file->message_type_count(), static_cast<int>(facts.messages.size()));
    for (int i = 0; i < facts.file->message_type_count(); ++i) {
      EXPECT_EQ(facts.file->message_type(i)->name(), facts.messages[i]);
    }
  }
  EXPECT_EQ(SearchRequest::descriptor()->file()->enum_type_count(), 0);
}

TEST(SearchSchemaTest, EnumerationContract) {
  ExpectEnumValues(QuerySuggestion::Type_descriptor(),
                   {{"UNKNOWN", 0}, {"QUERY_HISTORY", 1}, {"SOURCE_CONTENT", 2}});
  ExpectEnumValues(DocumentMetadata::ResultType_descriptor(),
                   {{"UNKNOWN", 0}, {"CLASSIC_SITE", 1}, {"SITE", 2}});
  ExpectEnumValues(SortOptions::SortOrder_descriptor(), {{"ASCENDING", 0}, {"DESCENDING", 1}});
  const auto* reason = QueryInterpretation::InterpretationReason_descriptor();
  ExpectEnumValues(reason, {{"UNSPECIFIED", 0},
                            {"QUERY_HAS_NATURAL_LANGUAGE_INTENT", 1},
                            {"NOT_ENOUGH_RESULTS_FOUND_FOR_USER_QUERY", 3}});
  ASSERT_EQ(reason->reserved_range_count(), 1);
  EXPECT_EQ(reason->reserved_range(0)->start, 2);
  EXPECT_EQ(reason->reserved_range(0)->end, 2);  // enum reserved ranges are inclusive
  ExpectEnumValues(QueryInterpretation::InterpretationType_descriptor(),
                   {{"NONE", 0}, {"BLEND", 1}, {"REPLACE", 2}});
  ExpectEnumValues(QueryOperator::Type_descriptor(), {{"UNKNOWN", 0},
                                                      {"STRING", 1},
                                                      {"INTEGER", 2},
                                                      {"DOUBLE", 3},
                                                      {"TIMESTAMP", 4},
                                                      {"BOOLEAN", 5},
                                                      {"ENUM", 6},
                                                      {"DATE", 7},
                                                      {"USER_ID", 8},
                                                      {"FILTER", 9},
                                                      {"LOCATION", 10},
                                                      {"TEXT", 11},
                                                      {"HTML", 12}});
  ExpectEnumValues(Filter::ValueFilter::OperatorRelationType_descriptor(),
                   {{"DEFAULT", 0}, {"EQUALS", 1}, {"LESS_THAN", 2}, {"GREATER_THAN", 3}});
  ExpectEnumValues(Filter::CompositeFilter::LogicOperator_descriptor(),
                   {{"AND", 0}, {"OR", 1}, {"NOT", 2}});
  ExpectEnumValues(DebugOptions::TrovikLoggingLevel_descriptor(),
                   {{"OFF", 0}, {"STANDARD", 1}, {"DETAILED", 2}});
  ExpectEnumValues(PhoneNumber::PhoneNumberType_descriptor(),
                   {{"OTHER", 0}, {"MOBILE", 1}, {"OFFICE", 2}});
}

TEST(SearchSchemaTest, ServiceMethodsAndHttpBindings) {
  const auto* service = SearchRequest::descriptor()->file()->FindServiceByName("QueryService");
  ASSERT_NE(service, nullptr);
  struct Method {
    std::string_view name, input, output;
    bool streaming;
    std::string_view verb, path, body;
  };
  const Method methods[] = {
      {"Suggest", "SuggestRequest", "SuggestResponse", true, "post", "/v2beta2/query/suggest", "*"},
      {"SearchStream", "SearchRequest", "SearchResponse", true, "post",
       "/v2beta2/query/searchstream", "*"},
      {"Search", "SearchRequest", "SearchResponse", false, "post", "/v2beta2/query/search", "*"},
      {"ListQuerySources", "ListQuerySourcesRequest", "ListQuerySourcesResponse", false, "get",
       "/v2beta2/query/sources", ""},
  };
  ASSERT_EQ(service->method_count(), 4);
  for (int i = 0; i < 4; ++i) {
    const auto* m = service->method(i);
    const Method& want = methods[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(m->name(), want.name);
    EXPECT_EQ(m->input_type()->name(), want.input);
    EXPECT_EQ(m->output_type()->name(), want.output);
    EXPECT_EQ(m->client_streaming(), want.streaming);
    EXPECT_EQ(m->server_streaming(), want.streaming);
    const google::api::HttpRule& rule = m->options().GetExtension(google::api::http);
    EXPECT_EQ(want.verb == "post" ? rule.post() : rule.get(), want.path);
    EXPECT_EQ(rule.body(), want.body);
  }
}

TEST(SearchSchemaTest, DeclaredServiceLimitsAreCarriedInTheDescriptors) {
  namespace ann = zarnok::apps::search::annotations;
  const auto& app_id =
      QueryOptions::descriptor()->FindFieldByName("search_application_id")->options();
  EXPECT_TRUE(app_id.GetExtension(ann::is_required));
  EXPECT_EQ(app_id.GetExtension(ann::resource_format), "searchapplications/[^/]+");
  ASSERT_EQ(app_id.ExtensionSize(google::api::field_behavior), 1);
  EXPECT_EQ(app_id.GetExtension(google::api::field_behavior, 0), google::api::REQUIRED);

  struct IntLimit {
    const google::protobuf::Descriptor* message;
    std::string_view field;
    const decltype(ann::max_length)& option;
    int value;
  };
  const IntLimit limits[] = {
      {SearchRequest::descriptor(), "data_source_restrictions", ann::max_elements, 100},
      {SuggestRequest::descriptor(), "data_source_restrictions", ann::max_elements, 100},
      {DataSourceRestriction::descriptor(), "filter_options", ann::max_elements, 20},
      {StructuredDataObject::descriptor(), "properties", ann::max_elements, 1000},
      {FilterOptions::descriptor(), "object_type", ann::max_length, 256},
      {NamedProperty::descriptor(), "name", ann::max_length, 256},
      {EnumValues::descriptor(), "values", ann::max_length, 32},
      {TextValues::descriptor(), "values", ann::max_length, 2048},
      {OrvelSuitePrincipal::descriptor(), "orvelsuite_user_email", ann::max_length, 256},
      {Principal::descriptor(), "group_resource_name", ann::max_length, 1536},
      {LocationValue::descriptor(), "formatted_address", ann::max_length, 2048},
      {ItemLink::descriptor(), "target_item_name", ann::max_length, 1536},
  };
  for (const IntLimit& limit : limits) {
    const auto* field = limit.message->FindFieldByName(std::string(limit.field));
    ASSERT_NE(field, nullptr) << limit.field;
    EXPECT_EQ(field->options().GetExtension(limit.option), limit.value) << field->full_name();
  }
  EXPECT_EQ(
      Source::descriptor()->FindFieldByName("name")->options().GetExtension(ann::resource_format),
      "datasources/[^/]+");
  EXPECT_TRUE(PersonWorkProfile::descriptor()->FindFieldByName("location")->options().deprecated());
}

// Wire forms of presence: sub-messages and oneof members are written when set, even empty or
// zero; scalars without presence are written only when not zero.
TEST(SearchSchemaTest, GoldenBytesOfPresence) {
  struct Case {
    std::string name;
    std::function<void(Message*)> fill;
    const Message* prototype;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"empty request", [](Message*) {}, &SearchRequest::default_instance(), ""},
      {"empty page_options",
       [](Message* m) { static_cast<SearchRequest*>(m)->mutable_page_options(); },
       &SearchRequest::default_instance(), "22 00"},
      {"oneof bool false",
       [](Message* m) { static_cast<QueryOptions*>(m)->set_return_only_suggestions(false); },
       &QueryOptions::default_instance(), "30 00"},
      {"verbatim false in present options",
       [](Message* m) {
         static_cast<QueryOptions*>(m)
             ->mutable_query_interpretation_options()
             ->set_enable_verbatim_mode(false);
       },
       &QueryOptions::default_instance(), "22 00"},
      {"zero page size", [](Message* m) { static_cast<PageOptions*>(m)->set_page_size(0); },
       &PageOptions::default_instance(), ""},
      {"zero timestamp",
       [](Message* m) { static_cast<DocumentMetadata*>(m)->mutable_create_time(); },
       &DocumentMetadata::default_instance(), "2A 00"},
      {"empty range member", [](Message* m) { static_cast<FacetBucket*>(m)->mutable_range(); },
       &FacetBucket::default_instance(), "12 00"},
      {"empty error_info",
       [](Message* m) { static_cast<ResponseDebugInfo*>(m)->mutable_error_info(); },
       &ResponseDebugInfo::default_instance(), "12 00"},
      {"exact count zero",
       [](Message* m) { static_cast<ResultCounts*>(m)->set_result_count_exact(0); },
       &ResultCounts::default_instance(), "10 00"},
      {"empty work profile", [](Message* m) { static_cast<Person*>(m)->mutable_work_profile(); },
       &Person::default_instance(), "42 00"},
      {"two-byte tag of field 52",
       [](Message* m) { static_cast<PersonWorkProfile*>(m)->add_dotted_line_reports(); },
       &PersonWorkProfile::default_instance(), "A2 03 00"},
      {"domain flag false",
       [](Message* m) { static_cast<OrvelSuitePrincipal*>(m)->set_orvelsuite_domain(false); },
       &OrvelSuitePrincipal::default_instance(), "18 00"},
      {"empty resource name member",
       [](Message* m) { static_cast<Principal*>(m)->set_user_resource_name(""); },
       &Principal::default_instance(), "12 00"},
      {"zero lat_lng", [](Message* m) { static_cast<LocationValue*>(m)->mutable_lat_lng(); },
       &LocationValue::default_instance(), "0A 00"},
      {"empty composite filter",
       [](Message* m) {
         static_cast<Filter::CompositeFilter*>(m)->set_logic_operator(Filter::CompositeFilter::AND);
       },
       &Filter::CompositeFilter::default_instance(), ""},
      {"negative debug level",
       [](Message* m) { static_cast<DebugOptions*>(m)->set_backend_debug_level(-1); },
       &DebugOptions::default_instance(), "18 FF FF FF FF FF FF FF FF FF 01"},
      {"one empty opti param",
       [](Message* m) { static_cast<DebugOptions*>(m)->add_opti_params(""); },
       &DebugOptions::default_instance(), "2A 00"},
      {"empty and one-letter enum values",
       [](Message* m) {
         auto* op = static_cast<QueryOperator*>(m);
         op->add_enum_values("");
         op->add_enum_values("x");
       },
       &QueryOperator::default_instance(), "5A 00 5A 01 78"},
      {"packed integers",
       [](Message* m) {
         auto* v = static_cast<IntegerValues*>(m);
         v->add_values(1);
         v->add_values(-1);
       },
       &IntegerValues::default_instance(), "0A 0B 01 FF FF FF FF FF FF FF FF FF 01"},
      {"packed double", [](Message* m) { static_cast<DoubleValues*>(m)->add_values(1.5); },
       &DoubleValues::default_instance(), "0A 08 00 00 00 00 00 00 F8 3F"},
      {"empty double list", [](Message*) {}, &DoubleValues::default_instance(), ""},
      {"property with empty list",
       [](Message* m) {
         auto* p = static_cast<NamedProperty*>(m);
         p->set_name("n");
         p->mutable_integer_values();
       },
       &NamedProperty::default_instance(), "0A 01 6E 1A 00"},
      {"property with boolean false",
       [](Message* m) {
         static_cast<NamedProperty*>(m)->mutable_boolean_value()->set_value(false);
       },
       &NamedProperty::default_instance(), "32 00"},
      {"value integer 0", [](Message* m) { static_cast<Value*>(m)->set_integer_value(0); },
       &Value::default_instance(), "10 00"},
      {"value double 0", [](Message* m) { static_cast<Value*>(m)->set_double_value(0.0); },
       &Value::default_instance(), "19 00 00 00 00 00 00 00 00"},
      {"value false", [](Message* m) { static_cast<Value*>(m)->set_boolean_value(false); },
       &Value::default_instance(), "28 00"},
      {"value empty string", [](Message* m) { static_cast<Value*>(m)->set_string_value(""); },
       &Value::default_instance(), "0A 00"},
      {"facet result in number order",
       [](Message* m) {
         auto* r = static_cast<FacetResult*>(m);
         r->set_source_name("s");
         r->set_object_type("t");
         r->set_operator_name("o");
         r->add_buckets();
       },
       &FacetResult::default_instance(), "0A 01 73 12 01 6F 1A 00 22 01 74"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> m(c.prototype->New());
    c.fill(m.get());
    const std::string wire = Wire(*m);
    EXPECT_EQ(Hex(wire), c.hex);
    // Reading the form back and writing it again gives the same bytes: presence survives.
    std::unique_ptr<Message> back(c.prototype->New());
    ASSERT_TRUE(back->ParsePartialFromString(wire));
    EXPECT_EQ(Hex(Wire(*back)), c.hex);
  }
}

// Bytes that a newer service may send: undeclared enum numbers and field numbers come back out
// unchanged.
TEST(SearchSchemaTest, OpenEnumsAndUnknownFieldsRoundTrip) {
  struct Case {
    std::string name;
    const Message* prototype;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"suggestion type 7", &QuerySuggestion::default_instance(), "08 07"},
      {"result type 9", &DocumentMetadata::default_instance(), "50 09"},
      {"sort order 5", &SortOptions::default_instance(), "10 05"},
      {"reserved reason 2", &QueryInterpretation::default_instance(), "28 02"},
      {"reason 9", &QueryInterpretation::default_instance(), "28 09"},
      {"operator type 42", &QueryOperator::default_instance(), "20 2A"},
      {"relation type 7", &Filter::ValueFilter::default_instance(), "10 07"},
      {"phone type 7", &PhoneNumber::default_instance(), "10 07"},
      {"suggest response field 3 after request_info", &SuggestResponse::default_instance(),
       "22 00 18 01"},
      {"item link field 9", &ItemLink::default_instance(), "0A 01 61 12 01 62 48 05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> m(c.prototype->New());
    ASSERT_TRUE(m->ParsePartialFromString(FromHex(c.hex)));
    std::unique_ptr<Message> copy(c.prototype->New());
    copy->CopyFrom(*m);
    std::unique_ptr<Message> merged(c.prototype->New());
    merged->MergeFrom(*copy);
    EXPECT_EQ(Hex(Wire(*merged)), c.hex);
  }
  QuerySuggestion suggestion;
  ASSERT_TRUE(suggestion.ParseFromString(FromHex("08 07")));
  EXPECT_EQ(static_cast<int>(suggestion.type()), 7);
  EXPECT_TRUE(suggestion.GetReflection()->GetUnknownFields(suggestion).empty());
}

TEST(SearchSchemaTest, OneofLastMemberOnTheWireWins) {
  QueryOptions options;
  ASSERT_TRUE(options.ParseFromString(FromHex("30 01 38 00")));
  EXPECT_EQ(options.result_restriction_case(), QueryOptions::kReturnOnlySearchResults);
  EXPECT_FALSE(options.return_only_search_results());

  SuggestResult suggest;
  ASSERT_TRUE(suggest.ParseFromString(FromHex("22 02 0A 00 2A 02 0A 00")));
  EXPECT_EQ(suggest.suggestion_case(), SuggestResult::kGroupSuggestion);

  OrvelSuitePrincipal principal;
  ASSERT_TRUE(principal.ParseFromString(FromHex("12 01 67 0A 01 75")));
  EXPECT_EQ(principal.orvelsuite_user_email(), "u");
  EXPECT_FALSE(principal.has_orvelsuite_group_email());

  ResultCounts counts;
  ASSERT_TRUE(counts.ParseFromString(FromHex("08 05 10 07")));
  EXPECT_EQ(counts.result_count_case(), ResultCounts::kResultCountExact);
  EXPECT_EQ(counts.result_count_exact(), 7);
}

TEST(SearchSchemaTest, RepeatedOneofMemberOnTheWireMerges) {
  // Principal field 1 twice: a user e-mail, then the domain flag, into one principal.
  Principal principal;
  ASSERT_TRUE(principal.ParseFromString(FromHex("0A 03 0A 01 75 0A 02 18 01")));
  ASSERT_TRUE(principal.has_orvelsuite_principal());
  EXPECT_TRUE(principal.orvelsuite_principal().orvelsuite_domain());
  EXPECT_FALSE(principal.orvelsuite_principal().has_orvelsuite_user_email());

  // Filter field 1 twice: the later operator name wins, the value lists join.
  Filter filter;
  ASSERT_TRUE(
      filter.ParseFromString(FromHex("0A 07 0A 01 61 1A 02 10 01  0A 07 0A 01 62 1A 02 10 02")));
  EXPECT_EQ(filter.value_filter().operator_name(), "b");
  ASSERT_EQ(filter.value_filter().value_size(), 2);
  EXPECT_EQ(filter.value_filter().value(1).integer_value(), 2);

  // NamedProperty field 3 twice: one list with both elements; packed and single forms mix.
  NamedProperty property;
  ASSERT_TRUE(property.ParseFromString(FromHex("1A 03 0A 01 01  1A 02 08 02")));
  EXPECT_EQ(Hex(Wire(property)), "1A 04 0A 02 01 02");
}

TEST(SearchSchemaTest, MergeRules) {
  SearchResponse into;
  into.add_search_result()->set_title("dest");
  SearchResponse from;
  from.add_search_result()->set_title("a");
  from.add_search_result()->set_title("b");
  into.MergeFrom(from);
  ASSERT_EQ(into.search_result_size(), 3);
  EXPECT_EQ(into.search_result(0).title(), "dest");

  SearchResult holds_answer;
  holds_answer.mutable_short_answer()->set_title("s");
  SearchResult holds_person;
  holds_person.mutable_person()->set_name("p");
  holds_answer.MergeFrom(holds_person);
  EXPECT_EQ(holds_answer.content_case(), SearchResult::kPerson);
  EXPECT_EQ(holds_answer.person().name(), "p");

  ResultCounts exact;
  exact.set_result_count_exact(3);
  ResultCounts estimate;
  estimate.set_result_count_estimate(10);
  ResultCounts kept = exact;
  kept.MergeFrom(ResultCounts());
  EXPECT_EQ(kept.result_count_exact(), 3);
  exact.MergeFrom(estimate);
  EXPECT_EQ(exact.result_count_case(), ResultCounts::kResultCountEstimate);
  EXPECT_EQ(exact.result_count_estimate(), 10);

  // Zero, false and empty in the source never clear the destination.
  ResultDebugInfo debug;
  debug.set_score(5);
  debug.set_original_url("u");
  debug.MergeFrom(ResultDebugInfo());
  EXPECT_EQ(debug.score(), 5);
  EXPECT_EQ(debug.original_url(), "u");
  QueryOperator sortable;
  sortable.set_is_sortable(true);
  sortable.MergeFrom(QueryOperator());
  EXPECT_TRUE(sortable.is_sortable());

  NamedProperty ints;
  ints.mutable_integer_values()->add_values(3);
  NamedProperty more;
  more.set_name("n");
  more.mutable_integer_values()->add_values(1);
  more.mutable_integer_values()->add_values(2);
  ints.MergeFrom(more);
  EXPECT_EQ(Hex(Wire(ints)), "0A 01 6E 1A 05 0A 03 03 01 02");
  NamedProperty texts;
  texts.mutable_text_values()->add_values("t");
  ints.MergeFrom(texts);
  EXPECT_EQ(ints.value_case(), NamedProperty::kTextValues);
}

// Every proto3 string is checked: a parse fails at any depth, and a serialize logs the field's
// full name but still writes the bytes.
TEST(SearchSchemaTest, InvalidUtf8FailsParseAndIsLoggedOnSerialize) {
  const std::string bad = "\xFF";
  struct Case {
    std::string field;
    std::function<void(SearchResponse*)> fill;
  };
  const std::vector<Case> cases = {
      {"zarnok.apps.search.v2beta2.SearchResponse.next_page_token",
       [&](SearchResponse* r) { r->set_next_page_token(bad); }},
      {"zarnok.apps.search.v2beta2.SearchResult.title",
       [&](SearchResponse* r) { r->add_search_result()->set_title(bad); }},
      {"zarnok.apps.search.v2beta2.Source.name",
       [&](SearchResponse* r) { r->add_search_result()->mutable_source()->set_name(bad); }},
      {"zarnok.apps.search.v2beta2.DocumentMetadata.thumbnail_url",
       [&](SearchResponse* r) {
         r->add_search_result()->mutable_document_metadata()->set_thumbnail_url(bad);
       }},
      {"zarnok.apps.search.v2beta2.ShortAnswer.answer_value",
       [&](SearchResponse* r) {
         r->add_search_result()->mutable_short_answer()->set_answer_value(bad);
       }},
      {"zarnok.apps.search.v2beta2.ResultDebugInfo.result_debug_id",
       [&](SearchResponse* r) {
         r->add_suggest_result()->mutable_debug_info()->set_result_debug_id(bad);
       }},
      {"zarnok.apps.search.v2beta2.PersonWorkLocation.desk_code",
       [&](SearchResponse* r) {
         r->add_search_result()
             ->mutable_person()
             ->mutable_work_profile()
             ->add_managers()
             ->mutable_work_profile()
             ->add_work_locations()
             ->set_desk_code(bad);
       }},
      {"zarnok.apps.search.v2beta2.EnumValues.values",
       [&](SearchResponse* r) {
         r->add_search_result()
             ->mutable_document_metadata()
             ->add_named_property()
             ->mutable_enum_values()
             ->add_values(bad);
       }},
      {"zarnok.apps.search.v2beta2.Principal.group_resource_name",
       [&](SearchResponse* r) {
         r->add_facet_result()
             ->add_buckets()
             ->mutable_value()
             ->mutable_user_value()
             ->set_group_resource_name(bad);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    SearchResponse response;
    c.fill(&response);
    std::string wire;
    {
      LogCapture log;
      wire = Wire(response);
      EXPECT_TRUE(log.Logged({c.field, "serializing"}));
    }
    EXPECT_NE(wire.find(bad), std::string::npos);  // written unchanged
    LogCapture log;
    SearchResponse parsed;
    EXPECT_FALSE(parsed.ParseFromString(wire));
    EXPECT_TRUE(log.Logged({c.field, "parsing"}));
  }
  // The page token of a request, one level down.
  SearchRequest request;
  request.mutable_page_options()->set_page_token(bad);
  LogCapture log;
  const std::string wire = Wire(request);
  EXPECT_FALSE(SearchRequest().ParseFromString(wire));
  EXPECT_TRUE(log.Logged({"zarnok.apps.search.v2beta2.PageOptions.page_token", "parsing"}));
}

TEST(SearchSchemaTest, DeclaredLimitsAreNotEnforced) {
  SearchRequest request;
  for (int i = 0; i < 101; ++i)
    request.add_data_source_restrictions()->mutable_source()->set_name("s" + std::to_string(i));
  request.mutable_query_options()->set_search_application_id("not a resource name");
  DataSourceRestriction* restriction = request.mutable_data_source_restrictions(0);
  for (int i = 0; i < 21; ++i)
    restriction->add_filter_options()->set_object_type(std::string(300, 'o'));
  EXPECT_TRUE(request.IsInitialized());
  SearchRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(Wire(request)));
  ASSERT_EQ(parsed.data_source_restrictions_size(), 101);
  EXPECT_EQ(parsed.data_source_restrictions(100).source().name(), "s100");
  EXPECT_EQ(parsed.data_source_restrictions(0).filter_options_size(), 21);
  EXPECT_EQ(Hex(Wire(parsed)), Hex(Wire(request)));
}

// The parser allows 100 levels of nesting below the message being parsed; recursive results,
// filters, people and structured objects are bounded only by it.
TEST(SearchSchemaTest, RecursionStopsAtTheNestingLimit) {
  // `levels` nested messages, each wrapping the next in field `tag`.
  const auto chain = [](int levels, const std::vector<int>& tags) {
    std::string body;
    for (int i = 0; i < levels; ++i) body = EmbedLong(tags[i % tags.size()], body);
    return body;
  };
  struct Case {
    std::string name;
    const Message* prototype;
    std::vector<int> tags;  // one cycle of the recursion, innermost first
  };
  const std::vector<Case> cases = {
      {"clustered results", &SearchResult::default_instance(), {0x4A}},
      // Filter.value_filter (1) -> ValueFilter.sub_filter (4) -> Filter ...
      {"filter tree", &Filter::default_instance(), {0x22, 0x0A}},
      // Person.work_profile (8) -> PersonWorkProfile.managers (8) -> Person ...
      {"people", &Person::default_instance(), {0x42, 0x42}},
      // NamedProperty.object_values (7) -> ObjectValues.values (1) -> StructuredDataObject
      // .properties (1) -> NamedProperty ...
      {"structured objects", &NamedProperty::default_instance(), {0x0A, 0x0A, 0x3A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Levels must end on a whole cycle so that the outermost tag fits the prototype.
    const int cycle = static_cast<int>(c.tags.size());
    const int fits = 100 / cycle * cycle;
    const int too_deep = fits + cycle;
    std::unique_ptr<Message> ok(c.prototype->New());
    const std::string within = chain(fits, c.tags);
    ASSERT_TRUE(ok->ParseFromString(within));
    EXPECT_EQ(Hex(Wire(*ok)), Hex(within));
    std::unique_ptr<Message> deep(c.prototype->New());
    EXPECT_FALSE(deep->ParseFromString(chain(too_deep, c.tags)));
  }
}

}  // namespace
}  // namespace zarnok::apps::search::v2beta2
