#include "client/plenko_api/v2/plenko_service.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "apiclient/transport/fake_http_transport.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"
#include "thread/executor.h"

namespace zarnok_plenko_api {
namespace {

using RequestPtr = zarnokapis_client::CombraPtr<PlenkoServiceBaseRequest>;
using zarnokapis_client::DataReader;

constexpr char kServiceUrl[] = "https://api.example/plenko/v2internal/";

std::unique_ptr<DataReader> TextReader(std::string text) {
  return std::unique_ptr<DataReader>(
      zarnokapis_client::NewInMemoryDataReader(new std::string(std::move(text))));
}

class PlenkoServiceTest : public ::testing::Test {
 protected:
  PlenkoServiceTest() : service_(NewTransport()) {
    service_.ResetServiceUrl("https://api.example/", kServicePath);
  }

  static std::unique_ptr<zarnokapis_client::FakeHttpTransport> NewTransport() {
    zarnokapis_client::HttpTransportOptions options;
    options.set_executor(thread::GetInlineExecutor());
    return std::make_unique<zarnokapis_client::FakeHttpTransport>(options);
  }
  zarnokapis_client::FakeHttpTransport* fake() const {
    return static_cast<zarnokapis_client::FakeHttpTransport*>(service_.transport());
  }

  // The URL the request would be sent to, without sending it.
  static std::string Url(PlenkoServiceBaseRequest* request) {
    std::string url;
    EXPECT_TRUE(request->ExpandUrl(request->url_template(), &url).ok());
    return url;
  }

  const zarnokapis_client::SentRequest& LastSent() const { return fake()->sent().back(); }

  ombrel::FakeCredential credential_{"test"};
  PlenkoService service_;
};

TEST(PlenkoServiceSetupTest, DefaultsAndResetKeepTheBatchPath) {
  PlenkoService service(nullptr);
  EXPECT_EQ(service.service_url(), "https://www.plenkoapis.com/plenko/v2internal/");
  EXPECT_EQ(service.batch_path(), "batch/plenko/v2internal");
  service.ResetServiceUrl("https://other.example:8443", "/v9/");
  EXPECT_EQ(service.service_url(), "https://other.example:8443/v9/");
  EXPECT_EQ(service.url_root(), "https://other.example:8443/");
  EXPECT_EQ(service.service_path(), "v9/");
  EXPECT_EQ(service.batch_path(), "batch/plenko/v2internal");
}

// The query rules shared by every class: only set parameters are sent, the class's own first in
// their order, the standard ones after them, with "?" or "&" as the URL so far asks, values in
// their wire forms.
TEST_F(PlenkoServiceTest, QueryStringRules) {
  struct Case {
    const char* name;
    std::function<RequestPtr()> make;
    const char* url;
  };
  auto& files = service_.get_files();
  const std::vector<Case> cases = {
      {"only the field mask",
       [&]() -> RequestPtr {
         auto request = files.NewListRequest(&credential_);
         request->set_fields("items(id,title),nextPageToken");
         return request;
       },
       "files?fields=items%28id%2Ctitle%29%2CnextPageToken"},
      {"nothing set sends no default",
       [&]() -> RequestPtr { return files.NewListRequest(&credential_); }, "files"},
      {"standard parameters after the method's, joined with &",
       [&]() -> RequestPtr {
         auto request = files.NewGetRequest(&credential_, "id1");
         request->set_pretty_print(false);
         request->set_alt("media");
         request->set_acknowledge_abuse(true);
         return request;
       },
       "files/id1?acknowledgeAbuse=true&alt=media&prettyPrint=false"},
      {"escaping of strings",
       [&]() -> RequestPtr {
         auto request = files.NewListRequest(&credential_);
         request->set_q("name = 'a b'");
         request->set_corpora("\xC3\xA9{}|^");
         return request;
       },
       "files?corpora=%C3%A9{}|^&q=name%20%3D%20%27a%20b%27"},
      {"plenkoId stands fifth in the file listing",
       [&]() -> RequestPtr {
         auto request = files.NewListRequest(&credential_);
         request->set_q("'root' in parents");
         request->set_plenko_id("0AB");
         return request;
       },
       "files?plenkoId=0AB&q=%27root%27%20in%20parents"},
      {"change listing with a 64-bit change id",
       [&]() -> RequestPtr {
         auto request = service_.get_changes().NewListRequest(&credential_);
         request->set_start_change_id(int64_t{1234567890123});
         request->set_max_results(500);
         request->set_fields("nextPageToken");
         return request;
       },
       "changes?maxResults=500&startChangeId=1234567890123&fields=nextPageToken"},
      {"a parameter set to its default is sent",
       [&]() -> RequestPtr {
         auto request = service_.get_plenkos().NewListRequest(&credential_);
         request->set_max_results(10);
         return request;
       },
       "plenkos?maxResults=10"},
      {"shared-store listing",
       [&]() -> RequestPtr {
         auto request = service_.get_plenkos().NewListRequest(&credential_);
         request->set_max_results(100);
         request->set_q("name = 'a b'");
         request->set_use_domain_admin_access(true);
         return request;
       },
       "plenkos?maxResults=100&q=name%20%3D%20%27a%20b%27&useDomainAdminAccess=true"},
      {"full 64-bit range and negative counts",
       [&]() -> RequestPtr {
         auto request = service_.get_about().NewGetRequest(&credential_);
         request->set_max_change_id_count(std::numeric_limits<int64_t>::max());
         request->set_start_change_id(std::numeric_limits<int64_t>::min());
         request->set_retry_count(-1);
         return request;
       },
       "about?maxChangeIdCount=9223372036854775807&retryCount=-1&"
       "startChangeId=-9223372036854775808"},
      {"a string list sends one pair per element",
       [&]() -> RequestPtr {
         auto request = service_.get_settings().NewListRequest(&credential_);
         request->mutable_namespaces()->set(0, std::string("a"));
         request->mutable_namespaces()->set(1, std::string("b c"));
         request->set_open_plenko(true);
         return request;
       },
       "settings?namespace=a&namespace=b%20c&openPlenko=true"},
      {"an empty string list leaves the separator as it was",
       [&]() -> RequestPtr {
         auto request = service_.get_settings().NewListRequest(&credential_);
         request->mutable_namespaces();
         request->set_open_plenko(true);
         return request;
       },
       "settings?openPlenko=true"},
      {"the category-metadata listing has no common parameters",
       [&]() -> RequestPtr {
         auto request = files.NewListCategoryMetadataRequest(&credential_, "f");
         request->set_page_token("t");
         return request;
       },
       "files/f/listCategoryMetadata?pageToken=t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Url(c.make().get()), absl::StrCat(kServiceUrl, c.url)) << c.name;
  }
}

// Defaults are what the getters answer before a parameter is set; they are never sent.
TEST_F(PlenkoServiceTest, DefaultsAreReadableButNotSent) {
  auto get = service_.get_files().NewGetRequest(&credential_, "f");
  auto copy = service_.get_files().NewCopyRequest(&credential_, "f", *File::NewCapsule());
  auto ids = service_.get_files().NewGenerateIdsRequest(&credential_);
  auto apps = service_.get_apps().NewListRequest(&credential_);
  auto about = service_.get_about().NewGetRequest(&credential_);
  auto revisions = service_.get_revisions().NewListRequest(&credential_, "f");
  EXPECT_FALSE(get->get_update_viewed_date());
  EXPECT_TRUE(copy->get_update_viewed_date());
  EXPECT_EQ(ids->get_space(), "plenko");
  EXPECT_EQ(ids->get_max_results(), 10);
  EXPECT_EQ(apps->get_app_query_scope(), "USER_APP_GRANT");
  EXPECT_EQ(apps->get_user_app_grant_source(), "AUTHORIZED,INSTALLED");
  EXPECT_TRUE(about->get_include_subscribed());
  EXPECT_EQ(about->get_max_change_id_count(), 1);
  EXPECT_EQ(revisions->get_max_results(), 200);
  EXPECT_EQ(get->get_alt(), "json");
  EXPECT_TRUE(get->get_pretty_print());
  for (PlenkoServiceBaseRequest* request : std::vector<PlenkoServiceBaseRequest*>{
           get.get(), copy.get(), ids.get(), apps.get(), about.get(), revisions.get()}) {
    EXPECT_EQ(Url(request).find('?'), std::string::npos) << Url(request);
  }
}

TEST_F(PlenkoServiceTest, PathVariables) {
  auto get = service_.get_files().NewGetRequest(&credential_, "a/b?c#d&e");
  std::string target;
  ASSERT_TRUE(get->AppendVariable("fileId", {}, &target).ok());
  EXPECT_EQ(target, "a%2Fb%3Fc%23d%26e");
  EXPECT_EQ(Url(get.get()), absl::StrCat(kServiceUrl, "files/a%2Fb%3Fc%23d%26e"));

  auto team = service_.get_teamplenkos().NewGetRequest(&credential_, "t");
  absl::Status unknown = team->AppendVariable("plenkoId", {}, &target);
  EXPECT_EQ(unknown.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(unknown.message(), "Unknown url variable='plenkoId'");

  auto about = service_.get_about().NewGetRequest(&credential_);
  EXPECT_EQ(about->AppendVariable("fileId", {}, &target).message(),
            "Unknown url variable='fileId'");

  auto insert = service_.get_plenkos().NewInsertRequest(&credential_, "r1", *Plenko::NewCapsule());
  EXPECT_EQ(Url(insert.get()), absl::StrCat(kServiceUrl, "plenkos/r1"));
  auto approval = service_.get_approvals().NewGetRequest(&credential_, "a/b", "x");
  EXPECT_EQ(Url(approval.get()), absl::StrCat(kServiceUrl, "files/a%2Fb/approvals/x"));
}

// A body is serialised when the request is made; later changes to the data object are not sent.
TEST_F(PlenkoServiceTest, BodiesAreTakenAtConstruction) {
  auto comment = ApprovalEventRequest::NewCapsule();
  comment->set_comment_text("first");
  auto cancel = service_.get_approvals().NewCancelRequest(&credential_, "f", "a", *comment);
  comment->set_comment_text("changed");
  fake()->AddAnswer({});
  ASSERT_TRUE(cancel->Execute().ok());
  EXPECT_EQ(LastSent().method, "POST");
  EXPECT_EQ(LastSent().body, R"({"commentText":"first"})");
  EXPECT_EQ(LastSent().headers.at("Content-Type"), "application/json");

  auto hide = service_.get_plenkos().NewHideRequest(&credential_, "p");
  fake()->AddAnswer({});
  ASSERT_TRUE(hide->Execute().ok());
  EXPECT_EQ(LastSent().url, absl::StrCat(kServiceUrl, "plenkos/p/hide"));
  EXPECT_EQ(LastSent().body, "");
  EXPECT_EQ(LastSent().headers.count("Content-Type"), 0u);
}

// The two media methods: plain JSON without media, a multipart upload with it. The upload URL
// still expands the file id and takes the query after "?uploadType=".
TEST_F(PlenkoServiceTest, MediaMethodsUploadThroughTheUploader) {
  struct Case {
    const char* name;
    std::function<RequestPtr(const File&)> make;
    const char* url;
    bool multipart;
  };
  auto& files = service_.get_files();
  const std::vector<Case> cases = {
      {"insert with media",
       [&](const File& file) -> RequestPtr {
         return files.NewInsertRequest(&credential_, file, "text/plain", TextReader("hello"));
       },
       "https://api.example/upload/plenko/v2internal/files?uploadType=multipart&pinned=true&"
       "fields=id",
       true},
      {"update with media",
       [&](const File& file) -> RequestPtr {
         return files.NewUpdateRequest(&credential_, "a/b", file, "text/plain",
                                       TextReader("hello"));
       },
       "https://api.example/upload/plenko/v2internal/files/a%2Fb?uploadType=multipart&"
       "pinned=true&fields=id",
       true},
      {"insert without media",
       [&](const File& file) -> RequestPtr {
         return files.NewInsertRequest(&credential_, file, "", nullptr);
       },
       "https://api.example/plenko/v2internal/files?pinned=true&fields=id", false},
      {"update without media",
       [&](const File& file) -> RequestPtr {
         return files.NewUpdateRequest(&credential_, "a/b", file, "", nullptr);
       },
       "https://api.example/plenko/v2internal/files/a%2Fb?pinned=true&fields=id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = File::NewCapsule();
    file->set_title("t");
    RequestPtr request = c.make(*file);
    // Every class of the pair has "pinned"; set it through the concrete class.
    if (auto* insert = dynamic_cast<FilesResource_InsertMethod*>(request.get())) {
      insert->set_pinned(true);
    } else {
      static_cast<FilesResource_UpdateMethod*>(request.get())->set_pinned(true);
    }
    request->set_fields("id");
    fake()->AddAnswer({200, {}, R"({"id":"new"})", {}});
    ASSERT_TRUE(request->Execute().ok());
    EXPECT_EQ(LastSent().url, c.url);
    EXPECT_EQ(LastSent().headers.at("Authorization"), "Bearer test");
    if (!c.multipart) {
      EXPECT_EQ(LastSent().headers.at("Content-Type"), "application/json");
      EXPECT_EQ(LastSent().body, R"({"title":"t"})");
      continue;
    }
    const std::string boundary = request->media_uploader()->boundary();
    EXPECT_EQ(LastSent().headers.at("Content-Type"),
              absl::StrCat("multipart/related; boundary=", boundary));
    EXPECT_EQ(LastSent().body,
              absl::StrReplaceAll("--B\nContent-Type: application/json\n\n{\n  \"title\" : \"t\"\n}"
                                  "\n--B\nContent-Type: text/plain\n\nhello\n--B--\n",
                                  {{"B", boundary}}));
  }
}

// A request runs over the transport, and its answer is read into its data class.
TEST_F(PlenkoServiceTest, AsyncRunReadsTheAnswer) {
  struct Case {
    zarnokapis_client::FakeAnswer answer;
    absl::StatusCode code;
    const char* title;
  };
  const Case cases[] = {
      {{200, {}, R"({"id":"f","title":"doc"})", {}}, absl::StatusCode::kOk, "doc"},
      {{404, {}, R"({"error":{"code":404}})", {}}, absl::StatusCode::kNotFound, ""},
      {{200, {}, R"({"title":)", {}}, absl::StatusCode::kInvalidArgument, ""},
  };
  for (const Case& c : cases) {
    fake()->AddAnswer(c.answer);
    auto request = service_.get_files().NewGetRequest(&credential_, "f");
    request->set_fields("id,title");
    auto file = File::NewCapsule();
    absl::Status status;
    int calls = 0;
    auto* raw = request.get();
    // The completion holds the request and takes it over when it runs, as the cloud store's do.
    auto held = std::make_shared<RequestPtr>(std::move(request));
    raw->ExecuteAsync([&, held](zarnokapis_client::HttpRequest* done) {
      RequestPtr taken = std::move(*held);
      ++calls;
      status =
          zarnokapis_client::ClientServiceRequest::ParseResponseBody(done->response(), file.get());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_EQ(file->get_title(), c.title);
    EXPECT_EQ(LastSent().url, absl::StrCat(kServiceUrl, "files/f?fields=id%2Ctitle"));
    EXPECT_EQ(LastSent().method, "GET");
  }
}

}  // namespace
}  // namespace zarnok_plenko_api
