// Tests of the mutation bodies and common parameters: the File and shared-store bodies as JSON
// text, the resource-key header, and the descriptor and option parameters as they reach the URL.
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "apiclient/transport/fake_http_transport.h"
#include "client/base/manual_clock_for_test.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "client/plenko_api/plenko_v2_cloud_store/recording_metrics_delegate_for_test.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace ombrel {
namespace {

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

struct BodyCase {
  const char* name;
  std::function<void(MutateItemRequest*)> fill;
  std::string expected_json;
  size_t failed_checks = 0;
};

TEST(MutationRequestBodiesTest, FileBodyFromMutation) {
  const std::vector<BodyCase> cases = {
      {"empty", [](MutateItemRequest*) {}, "{}"},
      {"one label", [](MutateItemRequest* r) { r->set_trashed(true); },
       R"({"labels":{"trashed":true}})"},
      {"texts and labels",
       [](MutateItemRequest* r) {
         r->set_title("T");
         r->set_description("");
         r->set_starred(true);
         r->set_trashed(false);
         r->set_mime_type("text/plain");
         r->set_subscribed(true);
         r->set_folder_color(7);
       },
       R"({"description":"","folderColor":"7","labels":{"starred":true,"trashed":false},)"
       R"("mimeType":"text/plain","subscribed":true,"title":"T"})"},
      {"dates",
       [](MutateItemRequest* r) {
         r->set_create_date_millis(1577934245678);
         r->set_modified_date_millis(1577934245000);
         r->set_last_viewed_by_me_date_millis(-86400000);
       },
       R"({"createdDate":"2020-01-02T03:04:05.678Z",)"
       R"("lastViewedByMeDate":"1969-12-31T00:00:00.000Z","modifiedDate":"2020-01-02T03:04:05.000Z"})"},
      {"missing dates are left out",
       [](MutateItemRequest* r) {
         r->set_create_date_millis(-1);
         r->set_modified_date_millis(-1000);
         r->set_last_viewed_by_me_date_millis(-1);
       },
       "{}"},
      {"colour in range", [](MutateItemRequest* r) { r->set_folder_color_rgb(1715004); },
       R"({"folderColorRgb":"#1a2b3c"})"},
      {"colour out of range", [](MutateItemRequest* r) { r->set_folder_color_rgb(16777216); },
       "{}"},
      {"parents, features and shortcut",
       [](MutateItemRequest* r) {
         r->add_parent("p2");
         r->add_parent("p1");
         r->add_folder_features("f");
         r->set_shortcut_target_id("target");
       },
       R"({"folderFeatures":["f"],"parents":[{"id":"p2"},{"id":"p1"}],)"
       R"("shortcutDetails":{"targetId":"target"}})"},
      {"local ids are reported and sent",
       [](MutateItemRequest* r) {
         r->add_parent("local-12");
         r->set_shortcut_target_id("local-13");
       },
       R"({"parents":[{"id":"local-12"}],"shortcutDetails":{"targetId":"local-13"}})",
       2},
      {"content restriction",
       [](MutateItemRequest* r) {
         plenko::ds::ContentRestriction* c = r->add_content_restrictions();
         c->set_read_only(true);
         c->set_reason("why");
         c->set_restriction_date_millis(1000);
         c->mutable_restricting_user()->set_id("u");
         c->mutable_restricting_user()->set_email("u@example.test");
         c->mutable_restricting_user()->set_domain("example.test");
         c->mutable_restricting_user()->set_is_me(true);
       },
       R"({"contentRestrictions":[{"readOnly":true,"reason":"why","restrictingUser":{)"
       R"("domain":"example.test","emailAddress":"u@example.test","id":"u",)"
       R"("isAuthenticatedUser":true},"restrictionDate":"1970-01-01T00:00:01.000Z"}]})"},
      {"several content restrictions are reported and sent",
       [](MutateItemRequest* r) {
         r->add_content_restrictions()->set_read_only(true);
         r->add_content_restrictions()->set_read_only(false);
       },
       R"({"contentRestrictions":[{"readOnly":true},{"readOnly":false}]})", 1},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MutateItemRequest request;
    c.fill(&request);
    // An object, as the callers hand it over.
    Json::Value json(Json::objectValue);
    zarnok_plenko_api::File file(&json);
    RecordingMetricsDelegate metrics;
    FillFileFromMutateRequest(request, &metrics, &file);
    EXPECT_EQ(CompactJson(json), c.expected_json);
    EXPECT_EQ(metrics.failed_checks.size(), c.failed_checks);
  }
}

TEST(MutationRequestBodiesTest, SharedStoreBodiesOfBothGenerations) {
  struct Case {
    const char* name;
    std::function<void(MutateItemRequest*)> fill;
    std::string current;
    std::string older;
  };
  const std::vector<Case> cases = {
      {"empty title and no restriction", [](MutateItemRequest* r) { r->set_title(""); }, "{}",
       "{}"},
      {"name, theme and restrictions",
       [](MutateItemRequest* r) {
         r->set_title("Team");
         r->set_theme_image_id("theme");
         r->set_copy_requires_writer_permission(true);
         r->set_disallow_plenko_desk(false);
         r->set_domain_users_only(true);
         r->set_team_members_only(true);
       },
       R"({"name":"Team","restrictions":{"copyRequiresWriterPermission":true,)"
       R"("disallowPlenkoDesk":false,"domainUsersOnly":true,"plenkoMembersOnly":true},)"
       R"("themeId":"theme"})",
       R"({"name":"Team","restrictions":{"copyRequiresWriterPermission":true,)"
       R"("disallowPlenkoDesk":false,"domainUsersOnly":true,"teamMembersOnly":true},)"
       R"("themeId":"theme"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutateItemRequest request;
    c.fill(&request);
    Json::Value current_json(Json::objectValue);
    zarnok_plenko_api::Plenko current(&current_json);
    FillPlenkoFromMutateRequest(request, &current);
    EXPECT_EQ(CompactJson(current_json), c.current);
    Json::Value older_json(Json::objectValue);
    zarnok_plenko_api::TeamPlenko older(&older_json);
    FillTeamPlenkoFromMutateRequest(request, &older);
    EXPECT_EQ(CompactJson(older_json), c.older);
  }
}

TEST(MutationRequestBodiesTest, ResourceKeyHeaderValue) {
  struct Linked {
    const char* id;
    const char* key;
  };
  struct Case {
    const char* name;
    std::vector<Linked> linked;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"two", {{"A", "k1"}, {"B", "k2"}}, "A/k1;B/k2;"},
      {"empty key skipped", {{"A", ""}, {"B", "k2"}}, "B/k2;"},
      {"empty id skipped", {{"", "k1"}, {"B", "k2"}}, "B/k2;"},
      {"absent id or key skipped", {{nullptr, "k1"}, {"A", nullptr}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutateItemRequest request;
    for (const Linked& linked : c.linked) {
      plenko_storage::AuthorizedItemId* id = request.add_authorized_item_id();
      if (linked.id != nullptr) id->set_id(linked.id);
      if (linked.key != nullptr) id->set_resource_key(linked.key);
    }
    EXPECT_EQ(GenerateResourceKeyHeaderValue(request), c.expected);
  }
}

TEST(MutationRequestBodiesTest, ResourceKeyHeaderOnlyWhenEnabledAndNotEmpty) {
  MutateItemRequest with_key;
  plenko_storage::AuthorizedItemId* linked = with_key.add_authorized_item_id();
  linked->set_id("A");
  linked->set_resource_key("k");
  struct Case {
    const char* name;
    const MutateItemRequest* request;
    bool disabled;
    const char* expected;
  };
  const MutateItemRequest without_key;
  const std::vector<Case> cases = {
      {"sent", &with_key, false, "A/k;"},
      {"disabled", &with_key, true, nullptr},
      {"no keys", &without_key, false, nullptr},
  };
  zarnokapis_client::HttpTransportOptions transport_options;
  zarnokapis_client::FakeHttpTransport transport(transport_options);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options::InitializeOptions options;
    options.set_disable_sending_resource_keys(c.disabled);
    std::unique_ptr<zarnokapis_client::HttpRequest> http_request(transport.NewHttpRequest("PUT"));
    AddResourceKeyHeader(*c.request, options, http_request.get());
    const std::string* header = http_request->FindHeader(kResourceKeysHeader);
    if (c.expected == nullptr) {
      EXPECT_EQ(header, nullptr);
    } else {
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(*header, c.expected);
    }
  }
}

class RequestParametersTest : public ::testing::Test {
 protected:
  RequestParametersTest()
      : service_(std::make_unique<zarnokapis_client::FakeHttpTransport>(options_)) {
    service_.ResetServiceUrl("https://api.example.test/", "plenko/v2internal/");
  }

  // The query of `request`, prepared after `apply` has set its parameters.
  template <typename Request>
  static std::string Query(Request* request, const std::function<void(Request*)>& apply) {
    apply(request);
    EXPECT_TRUE(request->PrepareHttpRequest().ok());
    const std::string& url = request->http_request()->url();
    const size_t query = url.find('?');
    return query == std::string::npos ? "" : url.substr(query + 1);
  }

  std::string DeleteQuery(
      const std::function<void(zarnok_plenko_api::FilesResource_DeleteMethod*)>& apply) {
    return Query(service_.get_files().NewDeleteRequest(nullptr, "id").get(), apply);
  }

  std::string UpdateQuery(
      const std::function<void(zarnok_plenko_api::FilesResource_UpdateMethod*)>& apply) {
    const Json::Value body(Json::objectValue);
    return Query(service_.get_files()
                     .NewUpdateRequest(nullptr, "id", zarnok_plenko_api::File(body), "", nullptr)
                     .get(),
                 apply);
  }

  zarnokapis_client::HttpTransportOptions options_;
  zarnok_plenko_api::PlenkoService service_;
};

TEST_F(RequestParametersTest, DescriptorFieldsBecomeParametersOnlyWhenPresent) {
  constexpr int64_t kNow = 1700000000000;
  ManualClock clock(kNow);
  struct Case {
    const char* name;
    std::function<void(plenko::ds::DataserviceRequestDescriptor*)> fill;
    std::string expected_query;
  };
  const std::vector<Case> cases = {
      {"empty", [](plenko::ds::DataserviceRequestDescriptor*) {}, ""},
      {"retry count only",
       [](plenko::ds::DataserviceRequestDescriptor* d) { d->set_retry_count(2); },
       "retryCount=2"},
      {"every field",
       [](plenko::ds::DataserviceRequestDescriptor* d) {
         d->set_reason(static_cast<decltype(d->reason())>(304));
         d->set_sync_type(static_cast<decltype(d->sync_type())>(2));
         d->set_open_plenko(false);
         d->set_error_recovery(true);
         d->set_retry_count(0);
         d->set_last_attempt_time_ms(kNow - 1500);
       },
       "errorRecovery=true&msSinceLastAttempt=1500&openPlenko=false&reason=304&retryCount=0&"
       "syncType=2"},
      {"ancient attempt saturates",
       [](plenko::ds::DataserviceRequestDescriptor* d) {
         d->set_last_attempt_time_ms(kNow - absl::ToInt64Milliseconds(absl::Hours(24 * 30)));
       },
       "msSinceLastAttempt=2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plenko::ds::DataserviceRequestDescriptor descriptor;
    c.fill(&descriptor);
    EXPECT_EQ(DeleteQuery([&](auto* request) { ApplyRequestDescriptor(descriptor, request, &clock); }),
              c.expected_query);
  }
}

TEST_F(RequestParametersTest, CommonParametersFollowTheOptions) {
  PlenkoApiOptions unset_api;
  PlenkoApiOptions set_api;
  set_api.set_use_legacy_domain_permission_behavior(false);
  set_api.set_enforce_single_parent(true);
  struct Case {
    const char* name;
    CommonParameters parameters;
    std::string expected_query;
  };
  const std::vector<Case> cases = {
      {"older API, nothing set", {"", false, &unset_api, ""}, "supportsTeamPlenkos=true&fields="},
      {"current API, options set",
       {"id,title", true, &set_api, "label"},
       "enforceSingleParent=true&featureLabel=label&supportsAllPlenkos=true&"
       "useLegacyDomainPermissionBehavior=false&fields=id%2Ctitle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateQuery([&](auto* request) { ApplyCommonParameters(c.parameters, request); }),
              c.expected_query);
  }
}

}  // namespace
}  // namespace ombrel
