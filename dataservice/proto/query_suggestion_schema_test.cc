// Contract and wire tests of the query-suggestion schema: spelling and rephrased queries of item
// query responses, and the suggestion request and response of the search box.

#include <string>

#include <gtest/gtest.h>

#include "dataservice/proto/schema_contract_testing.h"
#include "dataservice/proto/suggest.pb.h"

namespace plenko::ds {
namespace {

using schema_testing::DescribeFile;
using schema_testing::ExpectContracts;
using schema_testing::FromHex;
using schema_testing::ParseHex;
using schema_testing::WireHex;

TEST(QuerySuggestionSchemaTest, DescriptorContract) {
  EXPECT_EQ(DescribeFile(*QuerySuggestions::descriptor()->file()), R"(package plenko.ds
import dataservice/proto/status.proto
import apps/search/v2beta2/query_service.proto
messages: QuerySuggestions NLPResponse SpellResponse SpellResult SpellFragment Source FilterOptions DataSourceRestriction GetQuerySuggestionsRequest EmailAddress QuerySuggestion PeopleSuggestion GroupSuggestion SuggestionFilter Suggestion GetQuerySuggestionsResponse
enums:
)");
  ExpectContracts({
      {QuerySuggestions::descriptor(),
       R"(1 spell_response optional plenko.ds.SpellResponse
2 nlp_response optional plenko.ds.NLPResponse
)"},
      {NLPResponse::descriptor(),
       R"(1 suggested_query repeated string
)"},
      {SpellResponse::descriptor(),
       R"(1 result repeated plenko.ds.SpellResult
)"},
      {SpellResult::descriptor(),
       R"(1 fragment repeated plenko.ds.SpellFragment
)"},
      {SpellFragment::descriptor(),
       R"(enum Status: CORRECT=1 INCORRECT=2 SUSPICIOUS=3
1 original required string
2 status required plenko.ds.SpellFragment.Status
3 correction optional string
)"},
      {Source::descriptor(),
       R"(enum PredefinedSource: NONE=0 QUERY_HISTORY=1 GROUPS=2 PERSON=3 ZARNOK_PLENKO=4 ZARNOK_POSTREL=5 ZARNOK_TOLVANE=6 ZARNOK_MOLTARE=7 ZARNOK_PELVAR=8 ZARNOK_NIMBREL=9
1 name optional string
2 predefined_source optional plenko.ds.Source.PredefinedSource
oneof source: name predefined_source
)"},
      {FilterOptions::descriptor(),
       R"(3 object_type optional string
)"},
      {DataSourceRestriction::descriptor(),
       R"(1 source optional plenko.ds.Source
2 filter_option repeated plenko.ds.FilterOptions
)"},
      {GetQuerySuggestionsRequest::descriptor(),
       R"(1 search_request optional zarnok.apps.search.v2beta2.SearchRequest deprecated
2 query optional string
3 request_id optional string
4 search_application_id optional string
5 time_zone optional string
6 data_source_restriction repeated plenko.ds.DataSourceRestriction
)"},
      {EmailAddress::descriptor(),
       R"(1 email_address optional string
2 primary optional bool
3 type optional string
4 custom_type optional string
)"},
      {QuerySuggestion::descriptor(), ""},
      {PeopleSuggestion::descriptor(),
       R"(1 name optional string
2 obfuscated_id optional string
3 display_name repeated string
4 email_address repeated plenko.ds.EmailAddress
5 photo_url repeated string
)"},
      {GroupSuggestion::descriptor(),
       R"(1 name optional string
2 display_name repeated string
3 email_address repeated plenko.ds.EmailAddress
)"},
      {SuggestionFilter::descriptor(),
       R"(1 value_filter optional plenko.ds.SuggestionFilter.ValueFilter
2 composite_filter optional plenko.ds.SuggestionFilter.CompositeFilter
oneof filter: value_filter composite_filter
)"},
      {SuggestionFilter_ValueFilter::descriptor(),
       R"(1 operator_name optional string
2 value optional plenko.ds.SuggestionFilter.ValueFilter.Value
)"},
      {SuggestionFilter_ValueFilter_Value::descriptor(),
       R"(1 string_value optional string
2 double_value optional double
3 boolean_value optional bool
oneof value: string_value double_value boolean_value
)"},
      {SuggestionFilter_CompositeFilter::descriptor(),
       R"(enum LogicOperator: AND=0 OR=1 NOT=2
1 logic_operator optional plenko.ds.SuggestionFilter.CompositeFilter.LogicOperator
2 sub_filters repeated plenko.ds.SuggestionFilter
)"},
      {Suggestion::descriptor(),
       R"(enum SuggestionType: UNKNOWN=0 QUERY_HISTORY=1 SOURCE_CONTENT=2 PEOPLE=3 FILTER=4 GROUP=5
1 suggested_query optional string
2 source optional plenko.ds.Source
3 type optional plenko.ds.Suggestion.SuggestionType
4 query_suggestion optional plenko.ds.QuerySuggestion
5 people_suggestion optional plenko.ds.PeopleSuggestion
6 group_suggestion optional plenko.ds.GroupSuggestion
7 filter_suggestion optional plenko.ds.SuggestionFilter
oneof suggestion: query_suggestion people_suggestion group_suggestion filter_suggestion
)"},
      {GetQuerySuggestionsResponse::descriptor(),
       R"(1 status optional plenko.ds.Status
2 search_response optional zarnok.apps.search.v2beta2.SearchResponse deprecated
3 original_query optional string
4 suggestion repeated plenko.ds.Suggestion
)"},
  });
}

TEST(QuerySuggestionSchemaTest, SpellFragmentIsRequiredAllTheWayUp) {
  SpellFragment fragment;
  EXPECT_EQ(fragment.status(), SpellFragment::CORRECT);
  EXPECT_FALSE(fragment.has_status());
  EXPECT_FALSE(fragment.IsInitialized());
  fragment.set_original("ab");
  fragment.set_status(SpellFragment::INCORRECT);
  fragment.set_correction("c");
  EXPECT_EQ(WireHex(fragment), "0A 02 61 62 10 02 1A 01 63");

  EXPECT_TRUE(QuerySuggestions().IsInitialized());
  // A result without fragments.
  EXPECT_TRUE(QuerySuggestions().ParseFromString(FromHex("0A 02 0A 00")));
  // A fragment whose status is undeclared lacks its status, and so does everything above it.
  const std::string bytes = FromHex("0A 0B 0A 09 0A 07 0A 01 61 10 04 1A 00");
  QuerySuggestions suggestions;
  EXPECT_FALSE(suggestions.ParseFromString(bytes));
  ASSERT_TRUE(suggestions.ParsePartialFromString(bytes));
  EXPECT_EQ(WireHex(suggestions.spell_response().result(0).fragment(0)), "0A 01 61 1A 00 10 04");
}

TEST(QuerySuggestionSchemaTest, SourceOneof) {
  Source source;
  EXPECT_EQ(WireHex(source), "");
  source.set_predefined_source(Source::NONE);
  EXPECT_EQ(WireHex(source), "10 00");
  source.set_name("");
  EXPECT_EQ(WireHex(source), "0A 00");

  struct Case {
    const char* wire;
    Source::SourceCase held;
    const char* written;
  };
  const Case cases[] = {
      {"10 04 0A 01 78", Source::kName, "0A 01 78"},
      {"0A 01 78 10 04", Source::kPredefinedSource, "10 04"},
      {"0A 01 78 10 0C", Source::kName, "0A 01 78 10 0C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    Source parsed;
    ASSERT_TRUE(ParseHex(c.wire, &parsed));
    EXPECT_EQ(parsed.source_case(), c.held);
    EXPECT_EQ(WireHex(parsed), c.written);
  }
  EXPECT_EQ(Source::PredefinedSource_Name(Source::ZARNOK_PLENKO), "ZARNOK_PLENKO");

  FilterOptions filter;
  filter.set_object_type("d");
  EXPECT_EQ(WireHex(filter), "1A 01 64");
}

TEST(QuerySuggestionSchemaTest, RequestFieldOrder) {
  GetQuerySuggestionsRequest request;
  request.add_data_source_restriction();
  request.set_time_zone("z");
  request.set_search_application_id("s");
  request.set_request_id("r");
  request.set_query("q");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  request.mutable_search_request();
#pragma GCC diagnostic pop
  EXPECT_EQ(WireHex(request), "0A 00 12 01 71 1A 01 72 22 01 73 2A 01 7A 32 00");
}

TEST(QuerySuggestionSchemaTest, ResponseStatusAndSuggestionOneofs) {
  GetQuerySuggestionsResponse response;
  EXPECT_EQ(WireHex(response), "");
  EXPECT_EQ(response.status(), SUCCESS);
  response.set_status(SUCCESS);
  EXPECT_EQ(WireHex(response), "08 01");
  GetQuerySuggestionsResponse undeclared;
  ASSERT_TRUE(ParseHex("08 80 02 1A 01 71", &undeclared));
  EXPECT_FALSE(undeclared.has_status());
  EXPECT_EQ(WireHex(undeclared), "1A 01 71 08 80 02");

  Suggestion suggestion;
  ASSERT_TRUE(ParseHex("2A 02 1A 00 2A 02 1A 00 32 00", &suggestion));
  EXPECT_EQ(suggestion.suggestion_case(), Suggestion::kGroupSuggestion);
  ASSERT_TRUE(ParseHex("2A 02 1A 00 2A 02 1A 00 18 06", &suggestion));
  EXPECT_EQ(suggestion.people_suggestion().display_name_size(), 2);
  EXPECT_FALSE(suggestion.has_type());
  EXPECT_EQ(suggestion.type(), Suggestion::UNKNOWN);

  SuggestionFilter_ValueFilter_Value value;
  ASSERT_TRUE(ParseHex("0A 01 61 11 00 00 00 00 00 00 F0 3F", &value));
  EXPECT_EQ(value.value_case(), 2);
  EXPECT_EQ(value.double_value(), 1.0);
  EXPECT_EQ(value.string_value(), "");

  SuggestionFilter_CompositeFilter composite;
  ASSERT_TRUE(ParseHex("08 03", &composite));
  EXPECT_FALSE(composite.has_logic_operator());
  EXPECT_EQ(composite.logic_operator(), SuggestionFilter_CompositeFilter::AND);
  EXPECT_EQ(WireHex(composite), "08 03");

  QuerySuggestion marker;
  ASSERT_TRUE(ParseHex("08 01", &marker));
  QuerySuggestion other;
  ASSERT_TRUE(ParseHex("10 02", &other));
  marker.MergeFrom(other);
  EXPECT_EQ(WireHex(marker), "08 01 10 02");
}

// A filter tree costs two parse levels per composite level; with a value filter at the bottom,
// 49 composite levels use exactly the parser's 100 levels and 50 exceed them.
SuggestionFilter FilterWithCompositeDepth(int depth) {
  SuggestionFilter root;
  SuggestionFilter* node = &root;
  for (int i = 0; i < depth; ++i) node = node->mutable_composite_filter()->add_sub_filters();
  node->mutable_value_filter()->mutable_value()->set_boolean_value(true);
  return root;
}

TEST(QuerySuggestionSchemaTest, FilterDepthAtTheParseLimit) {
  const std::string deepest_accepted = FilterWithCompositeDepth(49).SerializePartialAsString();
  SuggestionFilter parsed;
  ASSERT_TRUE(parsed.ParseFromString(deepest_accepted));
  EXPECT_EQ(parsed.SerializePartialAsString(), deepest_accepted);
  EXPECT_FALSE(parsed.ParseFromString(FilterWithCompositeDepth(50).SerializePartialAsString()));
}

}  // namespace
}  // namespace plenko::ds
