// The direct-JSON store's request URLs: descriptor, feature label and item-query parameters, and
// the resource-key header value.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_url_builder.h"

#include <functional>
#include <string>
#include <vector>

#include "client/base/log_capture_for_test.h"
#include "client/base/manual_clock_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

constexpr char kRoot[] = "https://api.test/plenko/v2/files";

struct QueryCase {
  const char* name;
  std::function<void(plenko::ds::ItemQueryRequest*, options::InitializeOptions*)> set_up;
  std::string expected_query;
};

TEST(PlenkoV2UrlBuilderTest, ItemQueryParametersInTheirFixedOrder) {
  const std::vector<QueryCase> cases = {
      {"no constraints", [](auto*, auto*) {},
       "includeTeamPlenkoItems=true&supportsTeamPlenkos=true&allProperties=false"},
      {"shared-store names, all properties, empty feature label, permissions view",
       [](auto*, options::InitializeOptions* o) {
         o->set_use_shared_plenkos_api(true);
         o->set_set_all_properties(true);
         o->set_feature_label("");
         o->set_include_permissions_for_view("published");
       },
       "featureLabel=&includeItemsFromAllPlenkos=true&supportsAllPlenkos=true&"
       "includePermissionsForView=published&allProperties=true"},
      {"first of two shared stores wins over corpora",
       [](plenko::ds::ItemQueryRequest* q, auto*) {
         q->add_team_plenko_id("sd1");
         q->add_team_plenko_id("sd2");
         q->set_corpora(plenko::ds::ItemQueryRequest::ALL);
       },
       "includeTeamPlenkoItems=true&supportsTeamPlenkos=true&allProperties=false&"
       "teamPlenkoId=sd1&corpora=teamPlenko"},
      {"all corpora",
       [](plenko::ds::ItemQueryRequest* q, auto*) {
         q->set_corpora(plenko::ds::ItemQueryRequest::ALL);
       },
       "includeTeamPlenkoItems=true&supportsTeamPlenkos=true&allProperties=false&"
       "corpora=default%2callTeamPlenkos"},
      {"spaces joined, unknown ones left out",
       [](plenko::ds::ItemQueryRequest* q, auto*) {
         q->add_spaces()->set_space(plenko::ds::SpaceSpec::PLENKO);
         q->add_spaces()->set_space(plenko::ds::SpaceSpec::UNKNOWN);
         q->add_spaces()->set_space(plenko::ds::SpaceSpec::ZARNOK_LUMBRA);
       },
       "includeTeamPlenkoItems=true&supportsTeamPlenkos=true&allProperties=false&"
       "spaces=plenko%2clumbra"},
      {"only unknown spaces",
       [](plenko::ds::ItemQueryRequest* q, auto*) {
         q->add_spaces()->set_space(plenko::ds::SpaceSpec::UNKNOWN);
       },
       "includeTeamPlenkoItems=true&supportsTeamPlenkos=true&allProperties=false&spaces="},
      {"raw user query and domain search",
       [](plenko::ds::ItemQueryRequest* q, auto*) {
         q->set_supplemental_raw_user_query("a&b=c");
         q->set_domain_search(true);
       },
       "rawUserQuery=a%26b%3dc&includeTeamPlenkoItems=true&supportsTeamPlenkos=true&"
       "allProperties=false&corpus=DOMAIN"},
      {"descriptor first",
       [](plenko::ds::ItemQueryRequest* q, auto*) {
         q->mutable_request_descriptor()->set_open_plenko(false);
       },
       "openPlenko=false&includeTeamPlenkoItems=true&supportsTeamPlenkos=true&"
       "allProperties=false"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::ItemQueryRequest query;
    options::InitializeOptions options;
    c.set_up(&query, &options);
    PlenkoV2UrlBuilder builder(kRoot);
    builder.AddItemQueryRequest(query, options);
    EXPECT_EQ(builder.url(), std::string(kRoot) + "?" + c.expected_query);
  }
}

TEST(PlenkoV2UrlBuilderTest, DescriptorFieldsAppearOnlyWhenPresent) {
  ManualClock clock;
  plenko::ds::DataserviceRequestDescriptor descriptor;
  descriptor.set_reason(static_cast<apps::plenko::common::data::RequestDescriptor::Reason>(304));
  descriptor.set_sync_type(static_cast<apps::plenko::common::data::RequestDescriptor::SyncType>(2));
  PlenkoV2UrlBuilder only_two("https://api.test/about?fields=x", &clock);
  only_two.AddRequestDescriptor(descriptor);
  EXPECT_EQ(only_two.url(), "https://api.test/about?fields=x&reason=304&syncType=2");

  descriptor.set_error_recovery(true);
  descriptor.set_retry_count(3);
  descriptor.set_last_attempt_time_ms(clock.NowUnixMillis() - 3600000);
  PlenkoV2UrlBuilder all("https://api.test/about", &clock);
  all.AddRequestDescriptor(descriptor);
  EXPECT_EQ(all.url(),
            "https://api.test/about?reason=304&syncType=2&errorRecovery=true&retryCount=3&"
            "msSinceLastAttempt=3600000");
}

TEST(PlenkoV2UrlBuilderTest, ResourceKeysOfUsableLinkedItemsOnly) {
  auto capture = LogCapture::Install();
  plenko::ds::ItemQueryRequest query;
  auto add = [&](const char* id, const char* key) {
    plenko_storage::AuthorizedItemId* linked = query.add_authorized_item_id();
    linked->set_id(id);
    linked->set_resource_key(key);
  };
  add("A", "k1");
  add("B", "");
  add("C", "k3\r\nX-Forged: 1");
  add("D", "k-4_.");
  query.add_authorized_item_id()->set_id("E");
  EXPECT_EQ(GenerateResourceKeyHeaderValue(query), "A/k1;D/k-4_.;");
  EXPECT_EQ(capture->Count("empty resource key"), 1);
  EXPECT_EQ(capture->Count("k3"), 0);
}

}  // namespace
}  // namespace ombrel::no_combra
