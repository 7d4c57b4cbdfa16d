// The fake service driven over loopback HTTPS by the program's own curl client: listings, creates
// with multipart uploads, change pages, batches, ranged downloads, resumable sessions and faults.

#include "testing/fake_plenko_service/fake_plenko_service.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "client/plenko_api/curl_test_support_for_test.h"
#include "testing/fake_plenko_service/fake_plenko_service_for_test.h"

namespace ombrel {
namespace {

using testing::FakeItem;
using testing::Fault;
using testing::FaultKind;

constexpr char kFiles[] = "/plenko/v2internal/files";

Json::Value ParsedBody(const DelegateRecord& record) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(record.body.data(), record.body.data() + record.body.size(), &value, nullptr))
      << record.body;
  return value;
}

std::string HeaderOf(const DelegateRecord& record, const std::string& name) {
  for (const auto& [key, value] : record.headers) {
    if (absl::EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

int CodeOf(const DelegateRecord& record) { return record.codes.empty() ? 0 : record.codes.back(); }

class FakePlenkoServiceTest : public ::testing::Test {
 protected:
  // One request through the curl client, with the fake's credential unless `authorized` is false.
  std::shared_ptr<DelegateRecord> Call(int method, const std::string& target, std::string body = "",
                                       std::vector<std::pair<std::string, std::string>> headers = {},
                                       bool authorized = true) {
    RequestContext context;
    context.method = method;
    context.url = absl::StrCat(fake_.Origin(), target);
    context.headers = std::move(headers);
    if (authorized) context.headers.emplace_back("Authorization", fake_.Authorization());
    context.has_body = method != kGet && method != kDelete;
    context.content_length = static_cast<int64_t>(body.size());
    auto record = std::make_shared<DelegateRecord>();
    client_->Execute(std::move(context), std::make_unique<RecordingDelegate>(record, std::move(body)));
    EXPECT_TRUE(PollUntil([&] {
      executor_.RunUntilIdle();
      return record->completions > 0;
    }));
    return record;
  }
  std::shared_ptr<DelegateRecord> Get(const std::string& target,
                                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Call(kGet, target, "", std::move(headers));
  }

  testing::FakePlenkoServiceForTest fake_;
  testing::FakePlenkoService& service_ = fake_.service();
  ManualClock clock_;
  ManualTaskExecutor executor_{&clock_};
  FakeBandwidthThrottler throttler_;
  RecordingObserver observer_;
  CurlHttpClientFactory factory_{absl::Seconds(600), false, fake_.Options(), &executor_, &throttler_,
                                 nullptr, &observer_, nullptr, nullptr, &clock_};
  std::unique_ptr<CurlApi> client_ = factory_.Create();
};

TEST_F(FakePlenkoServiceTest, RefusesRequestsWithoutTheCredential) {
  for (const std::string target : {"/plenko/v2internal/about", "/plenko/v2internal/files",
                                   "/plenko/v2internal/changes?startChangeId=1"}) {
    EXPECT_EQ(CodeOf(*Call(kGet, target, "", {}, false)), 401) << target;
    EXPECT_EQ(CodeOf(*Call(kGet, target, "", {{"Authorization", "Bearer stale"}}, false)), 401) << target;
    EXPECT_EQ(CodeOf(*Get(target)), 200) << target;
  }
  Json::Value about = ParsedBody(*Get("/plenko/v2internal/about"));
  EXPECT_EQ(about["rootFolderId"].asString(), service_.root_id());
  EXPECT_NE(service_.root_id(), "root");
  // "root" names the root folder, whose answer carries its real id.
  EXPECT_EQ(ParsedBody(*Get("/plenko/v2internal/files/root"))["id"].asString(), service_.root_id());
  EXPECT_EQ(about["largestChangeId"].asString(), "0");
}

TEST_F(FakePlenkoServiceTest, ListsChildrenOfAFolderInPages) {
  const std::string folder = fake_.SeedFolder("docs");
  for (const char* title : {"a", "b", "c"}) fake_.SeedFile(title, title, folder);
  FakeItem trashed{"", {folder}, "gone", "text/plain", true, "x"};
  service_.PutItem(trashed);
  fake_.SeedFile("elsewhere", "y");

  const std::string query = absl::StrCat(kFiles, "?q=%27", folder, "%27+in+parents+and+trashed+%3D+false");
  Json::Value first = ParsedBody(*Get(query + "&maxResults=2"));
  ASSERT_EQ(first["items"].size(), 2u);
  ASSERT_TRUE(first["nextPageToken"].isString());
  Json::Value second = ParsedBody(*Get(query + "&maxResults=2&pageToken=" + first["nextPageToken"].asString()));
  ASSERT_EQ(second["items"].size(), 1u);
  EXPECT_FALSE(second.isMember("nextPageToken"));
  std::vector<std::string> titles;
  for (const Json::Value* page : {&first, &second}) {
    for (const Json::Value& item : (*page)["items"]) {
      titles.push_back(item["title"].asString());
      EXPECT_EQ(item["parents"][0]["id"].asString(), folder);
      EXPECT_EQ(item["fileSize"].asString(), "1");
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(CodeOf(*Get(absl::StrCat(kFiles, "?pageToken=x1"))), 400);
}

TEST_F(FakePlenkoServiceTest, CreatesAFileFromAMultipartUpload) {
  const std::string folder = fake_.SeedFolder("docs");
  const std::string body = absl::StrCat(
      "--part\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n",
      R"({"title":"notes.txt","mimeType":"text/plain","parents":[{"id":")", folder, R"("}]})",
      "\r\n--part\r\nContent-Type: text/plain\r\n\r\nhello\r\nworld\r\n--part--\r\n");
  auto created = Call(kPost, "/upload/plenko/v2internal/files?uploadType=multipart", body,
                      {{"Content-Type", "multipart/related; boundary=part"}});
  ASSERT_EQ(CodeOf(*created), 200) << created->body;
  Json::Value file = ParsedBody(*created);
  EXPECT_EQ(file["md5Checksum"].asString(), "6a4316b18e6162cf9fcfa435c8eb74c1");
  EXPECT_EQ(file["fileSize"].asString(), "12");
  std::optional<FakeItem> stored = service_.GetItem(file["id"].asString());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->content, "hello\r\nworld");
  EXPECT_EQ(stored->title, "notes.txt");
  EXPECT_EQ(stored->parents, std::vector<std::string>{folder});

  EXPECT_EQ(CodeOf(*Call(kPost, "/upload/plenko/v2internal/files?uploadType=multipart", "junk",
                         {{"Content-Type", "multipart/related; boundary=part"}})),
            400);
}

TEST_F(FakePlenkoServiceTest, MutationsWithAStaleEtagAreRefused) {
  const std::string id = fake_.SeedFile("a", "1");
  const std::string target = absl::StrCat(kFiles, "/", id);
  const std::string etag = ParsedBody(*Get(target))["etag"].asString();
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(CodeOf(*Call(kPatch, target, R"({"title":"b"})", {{"If-Match", "\"stale\""}})), 412);
  EXPECT_EQ(CodeOf(*Call(kPost, target + "/trash", "", {{"If-Match", "\"stale\""}})), 412);
  EXPECT_EQ(CodeOf(*Call(kDelete, target, "", {{"If-Match", "\"stale\""}})), 412);
  EXPECT_EQ(service_.GetItem(id)->title, "a");
  EXPECT_EQ(CodeOf(*Call(kPatch, target, R"({"title":"b"})", {{"If-Match", etag}})), 200);
  EXPECT_EQ(service_.GetItem(id)->title, "b");
  EXPECT_NE(ParsedBody(*Get(target))["etag"].asString(), etag);
}

TEST_F(FakePlenkoServiceTest, ListsChangesInPagesFromAStartId) {
  const std::string a = fake_.SeedFile("a", "1");
  const std::string b = fake_.SeedFile("b", "2");
  ASSERT_EQ(CodeOf(*Call(kPut, absl::StrCat(kFiles, "/", a), R"({"title":"a2"})",
                         {{"Content-Type", "application/json"}})),
            200);
  ASSERT_EQ(CodeOf(*Call(kDelete, absl::StrCat(kFiles, "/", b))), 204);

  Json::Value first = ParsedBody(*Get("/plenko/v2internal/changes?startChangeId=2&maxResults=2"));
  EXPECT_EQ(first["largestChangeId"].asString(), "4");
  ASSERT_EQ(first["items"].size(), 2u);
  EXPECT_EQ(first["items"][0]["id"].asString(), "2");
  EXPECT_EQ(first["items"][1]["file"]["title"].asString(), "a2");
  EXPECT_EQ(first["items"][1]["file"]["version"].asString(), "2");
  Json::Value last = ParsedBody(*Get("/plenko/v2internal/changes?startChangeId=2&maxResults=2&pageToken=" +
                                     first["nextPageToken"].asString()));
  ASSERT_EQ(last["items"].size(), 1u);
  EXPECT_FALSE(last.isMember("nextPageToken"));
  EXPECT_TRUE(last["items"][0]["deleted"].asBool());
  EXPECT_FALSE(last["items"][0].isMember("file"));

  Json::Value undeleted = ParsedBody(*Get("/plenko/v2internal/changes?startChangeId=1&includeDeleted=false"));
  for (const Json::Value& change : undeleted["items"]) EXPECT_FALSE(change["deleted"].asBool());
  EXPECT_EQ(CodeOf(*Get("/plenko/v2internal/changes?startChangeId=+1")), 400);
}

// Parts come as the batch executor writes them: bodies right before the next delimiter, absolute
// and relative targets, uploads as inner multipart bodies, and their own credentials.
TEST_F(FakePlenkoServiceTest, BatchAnswersEveryPartInOrder) {
  const std::string a = fake_.SeedFile("a", "1");
  const std::string b = fake_.SeedFile("b", "2");
  service_.InjectFault("/files/" + b + "$", Fault{FaultKind::kStatus, 409, "", absl::ZeroDuration(), 1});
  auto part = [](const std::string& request) {
    return absl::StrCat("--B\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n",
                        request);
  };
  const std::string body = absl::StrCat(
      part(absl::StrCat("PATCH ", kFiles, "/", a, " HTTP/1.1\r\nContent-Type: application/json\r\n\r\n",
                        R"({"title":"renamed"})")),
      part(absl::StrCat("DELETE ", kFiles, "/", b, " HTTP/1.1\r\n\r\n")),
      part(absl::StrCat("GET ", kFiles, "/missing HTTP/1.1\r\n\r\n")),
      part(absl::StrCat("POST ", fake_.Origin(), kFiles, "/", a, "/trash HTTP/1.1\r\n\r\n")),
      part(absl::StrCat("PUT upload/plenko/v2internal/files/", a, "?uploadType=multipart HTTP/1.1\r\n",
                        "content-type: multipart/related; boundary=c0\r\n\r\n",
                        "--c0\r\ncontent-type: application/json; charset=UTF-8\r\n\r\n{}\r\n",
                        "--c0\r\ncontent-transfer-encoding: binary\r\n\r\nnew bytes\r\n--c0--\r\n")),
      part(absl::StrCat("GET ", kFiles, "/", a, " HTTP/1.1\r\nAuthorization: Bearer stale\r\n\r\n")),
      "--B--\r\n");
  auto answered = Call(kPost, "/batch/plenko/v2internal", body,
                       {{"Content-Type", "multipart/mixed; boundary=\"B\""}});
  ASSERT_EQ(CodeOf(*answered), 200);
  EXPECT_NE(HeaderOf(*answered, "Content-Type").find("multipart/mixed; boundary="), std::string::npos);
  std::vector<std::string> statuses;
  for (size_t at = answered->body.find("HTTP/1.1 "); at != std::string::npos;
       at = answered->body.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(answered->body.substr(at + 9, 3));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "409", "404", "200", "200", "401"}));
  EXPECT_EQ(service_.GetItem(a)->title, "renamed");
  EXPECT_TRUE(service_.GetItem(a)->trashed);
  EXPECT_EQ(service_.GetItem(a)->content, "new bytes");
  EXPECT_TRUE(service_.GetItem(b).has_value());
}

// An upload batch as the batch layer writes it: a PUT of "/upload/plenko" whose parts each hold a
// request line and a "multipart/related" document of metadata and media. Uploads take both;
// other requests take the metadata; the batch's credential stands for the parts'.
TEST_F(FakePlenkoServiceTest, UploadBatchAnswersEveryPartInOrder) {
  const std::string a = fake_.SeedFile("a", "old");
  const std::string b = fake_.SeedFile("b", "2");
  auto part = [](const std::string& request_line, const std::string& metadata,
                 const std::string& media) {
    return absl::StrCat("\r\n--B\r\ncontent-type: application/http\r\n\r\n", request_line,
                        " HTTP/1.1\r\ncontent-type: multipart/related; boundary=c0\r\n\r\n",
                        "--c0\r\ncontent-type: application/json; charset=UTF-8\r\n\r\n", metadata,
                        "\r\n--c0\r\ncontent-transfer-encoding: binary\r\n\r\n", media,
                        "\r\n--c0--\r\n");
  };
  const std::string body = absl::StrCat(
      part(absl::StrCat("PUT /upload/plenko/v2internal/files/", a, "?uploadType=multipart"), "",
           "new bytes"),
      part("POST /upload/plenko/v2internal/files?uploadType=multipart",
           R"({"id":"made-1","title":"made.txt"})", "made bytes"),
      part(absl::StrCat("PUT ", kFiles, "/", b), R"({"title":"renamed"})", ""),
      part("PUT /upload/plenko/v2internal/files/missing?uploadType=multipart", "", "x"),
      "--B--\r\n");
  auto answered = Call(kPut, "/upload/plenko", body,
                       {{"Content-Type", "multipart/mixed; boundary=\"B\""},
                        {"x-zarn-upload-protocol", "batch"}});
  ASSERT_EQ(CodeOf(*answered), 200);
  std::vector<std::string> statuses;
  for (size_t at = answered->body.find("HTTP/1.1 "); at != std::string::npos;
       at = answered->body.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(answered->body.substr(at + 9, 3));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "200", "200", "404"}));
  EXPECT_EQ(service_.GetItem(a)->content, "new bytes");
  EXPECT_EQ(service_.GetItem(a)->title, "a");
  ASSERT_TRUE(service_.GetItem("made-1").has_value());
  EXPECT_EQ(service_.GetItem("made-1")->content, "made bytes");
  EXPECT_EQ(service_.GetItem("made-1")->title, "made.txt");
  EXPECT_EQ(service_.GetItem(b)->title, "renamed");
  // Without the batch marker the same PUT is no batch.
  EXPECT_EQ(CodeOf(*Call(kPut, "/upload/plenko", body,
                         {{"Content-Type", "multipart/mixed; boundary=\"B\""}})),
            404);
}

TEST_F(FakePlenkoServiceTest, DownloadsHonourRangesAndRefuseThemPastTheEnd) {
  const std::string id = fake_.SeedFile("digits", "0123456789");
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  };
  const Case cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=0-4", 206, "01234", "bytes 0-4/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-20", 416, "", "bytes */10"},
      {"bytes=9-", 206, "9", "bytes 9-9/10"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    auto got = Get(absl::StrCat(kFiles, "/", id, "?alt=media"), headers);
    EXPECT_EQ(CodeOf(*got), c.status) << c.range;
    EXPECT_EQ(got->body, c.body) << c.range;
    EXPECT_EQ(HeaderOf(*got, "Content-Range"), c.content_range) << c.range;
  }
}

TEST_F(FakePlenkoServiceTest, ResumableSessionIsProbedAndResumedFromItsOffset) {
  auto opened = Call(kPost, "/upload/plenko/v2internal/files?uploadType=resumable",
                     R"({"title":"big.bin"})",
                     {{"Content-Type", "application/json"}, {"X-Upload-Content-Type", "application/x-big"}});
  ASSERT_EQ(CodeOf(*opened), 200);
  const std::string location = HeaderOf(*opened, "Location");
  ASSERT_EQ(location.rfind(fake_.Origin(), 0), 0u) << location;
  const std::string session = location.substr(fake_.Origin().size());
  const std::string upload_id = session.substr(session.find("upload_id=") + 10);
  auto probe = [&] { return Call(kPut, session, "", {{"Content-Range", "bytes */*"}}); };

  auto empty = probe();
  EXPECT_EQ(CodeOf(*empty), 308);
  EXPECT_EQ(HeaderOf(*empty, "Range"), "");
  auto sent = Call(kPut, session, "0123", {{"Content-Range", "bytes 0-3/10"}});
  EXPECT_EQ(CodeOf(*sent), 308);
  EXPECT_EQ(HeaderOf(*sent, "Range"), "bytes=0-3");
  EXPECT_EQ(HeaderOf(*probe(), "Range"), "bytes=0-3");
  EXPECT_EQ(service_.SessionOffset(upload_id), 4);
  EXPECT_EQ(CodeOf(*Call(kPut, session, "89", {{"Content-Range", "bytes 8-9/10"}})), 400);
  EXPECT_EQ(CodeOf(*Call(kPut, session, "4567890", {{"Content-Range", "bytes 4-10/10"}})), 400);

  auto done = Call(kPut, session, "456789", {{"Content-Range", "bytes 4-9/10"}});
  ASSERT_EQ(CodeOf(*done), 201) << done->body;
  std::optional<FakeItem> stored = service_.GetItem(ParsedBody(*done)["id"].asString());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->content, "0123456789");
  EXPECT_EQ(stored->title, "big.bin");
  EXPECT_EQ(stored->mime_type, "application/x-big");
  EXPECT_EQ(service_.SessionOffset(upload_id), std::nullopt);
}

TEST_F(FakePlenkoServiceTest, ResumableSessionForAnExistingItemReplacesItsContent) {
  const std::string id = fake_.SeedFile("a", "old");
  auto opened = Call(kPut, absl::StrCat("/upload/plenko/v2internal/files/", id, "?uploadType=resumable"), "",
                     {{"X-Upload-Content-Type", "text/plain"}});
  ASSERT_EQ(CodeOf(*opened), 200);
  const std::string session = HeaderOf(*opened, "Location").substr(fake_.Origin().size());
  EXPECT_EQ(CodeOf(*Call(kPut, session, "brand new")), 200);
  EXPECT_EQ(service_.GetItem(id)->content, "brand new");
  EXPECT_EQ(service_.GetItem(id)->version, 2);
}

TEST_F(FakePlenkoServiceTest, InjectedFaultsHitTheMatchingPathForTheirCount) {
  const std::string id = fake_.SeedFile("digits", "0123456789");
  const std::string media = absl::StrCat(kFiles, "/", id, "?alt=media");
  const std::vector<std::pair<std::string, std::string>> ranged = {{"Range", "bytes=2-3"}};

  service_.InjectFault("/about$", Fault{FaultKind::kStatus, 503, "busy", absl::ZeroDuration(), 2});
  EXPECT_EQ(CodeOf(*Get(media, ranged)), 206) << "other paths are untouched";
  for (int i = 0; i < 2; ++i) {
    auto failed = Get("/plenko/v2internal/about");
    EXPECT_EQ(CodeOf(*failed), 503);
    EXPECT_EQ(failed->body, "busy");
  }
  EXPECT_EQ(CodeOf(*Get("/plenko/v2internal/about")), 200);

  service_.InjectFault("/files/", Fault{FaultKind::kIgnoreRange, 0, "", absl::ZeroDuration(), 1});
  auto full = Get(media, ranged);
  EXPECT_EQ(CodeOf(*full), 200);
  EXPECT_EQ(full->body, "0123456789");
  EXPECT_EQ(Get(media, ranged)->body, "23");

  service_.InjectFault("/files/", Fault{FaultKind::kDropConnection, 0, "", absl::ZeroDuration(), 1});
  auto dropped = Get(media, ranged);
  ASSERT_TRUE(dropped->status.has_value());
  EXPECT_NE(*dropped->status, plenko::ds::SUCCESS);
  EXPECT_TRUE(dropped->body.empty());
  EXPECT_EQ(Get(media, ranged)->body, "23");

  const absl::Duration delay = absl::Milliseconds(50);
  service_.InjectFault("/files/", Fault{FaultKind::kDelay, 0, "", delay, 1});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(media, ranged)->body, "23");
  EXPECT_GE(absl::FromChrono(std::chrono::steady_clock::now() - start), delay);
}

}  // namespace
}  // namespace ombrel
