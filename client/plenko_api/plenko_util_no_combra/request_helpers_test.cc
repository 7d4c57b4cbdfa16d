#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"

#include <memory>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/fake_side_stores_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

TEST(RequestHelpersTest, MethodText) {
  const struct {
    int method;
    const char* text;
    const char* log;
  } cases[] = {
      {kGet, "GET", nullptr},       {kPost, "POST", nullptr},
      {kPut, "PUT", nullptr},       {kDelete, "DELETE", nullptr},
      {kPatch, "PATCH", nullptr},   {kHead, "", "Unsupported HTTP method: 3"},
      {9, "", "Unsupported HTTP method: 9"},
  };
  for (const auto& c : cases) {
    auto capture = LogCapture::Install();
    EXPECT_EQ(ToString(static_cast<HttpMethod>(c.method)), c.text) << c.method;
    if (c.log == nullptr) {
      EXPECT_TRUE(capture->Lines().empty()) << c.method;
    } else {
      EXPECT_EQ(capture->Count(c.log), 1) << c.method;
    }
  }
}

TEST(RequestHelpersTest, FolderColourText) {
  const struct {
    int64_t color;
    const char* text;
    const char* log;
  } cases[] = {
      {0, "#000000", nullptr},
      {255, "#0000ff", nullptr},
      {16777215, "#ffffff", nullptr},
      {16777216, "", "Bad folder color error [0x1000000]"},
      {-1, "", "Bad folder color error [0xFFFFFFFFFFFFFFFF]"},
  };
  for (const auto& c : cases) {
    auto capture = LogCapture::Install();
    EXPECT_EQ(CheckingIntToRgbString(c.color), c.text) << c.color;
    if (c.log == nullptr) {
      EXPECT_TRUE(capture->Lines().empty()) << c.color;
    } else {
      EXPECT_EQ(capture->Count(c.log), 1) << c.color;
    }
  }
}

TEST(RequestHelpersTest, HostOfUrl) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://www.example.test/plenko/v2/files", "www.example.test"},
      {"https://www.example.test", "www.example.test"},
      {"http://host.test?q=1", "host.test"},
      {"https://host.test#frag", "host.test"},
      {"https://user:pw@host.test:8443/x", "user:pw@host.test:8443"},
      {"httpps://odd.test/", "odd.test"},
      {"HTTPS://host.test/", ""},
      {"ftp://host.test/", ""},
      {"/plenko/v2/files", ""},
      {"", ""},
      {"https://", ""},
      {"https:///path", ""},
  };
  for (const auto& c : cases) {
    auto capture = LogCapture::Install();
    EXPECT_EQ(GetHost(c.url), c.host) << c.url;
    const int expected_logs = *c.host == '\0' ? 1 : 0;
    EXPECT_EQ(capture->Count("doesn't contain http[s]://host_name/*"), expected_logs) << c.url;
  }
}

TEST(RequestHelpersTest, SuggestionAnswerBecomesItemQueryResponse) {
  FakeItemSuggestStore store;
  plenko::ds::Item first;
  first.set_id("a");
  plenko::ds::Item second;
  second.set_id("b");
  store.SetReply(plenko::ds::SUCCESS, {first, second});
  store.set_hold(true);

  std::unique_ptr<plenko::ds::ItemQueryResponse> answer;
  store.GetQuickAccessItems(5, plenko::ds::ClientInfo(),
                            ToItemQueryResponse([&](auto response) { answer = std::move(response); }));
  EXPECT_EQ(answer, nullptr);
  ASSERT_EQ(store.ReleaseHeld(), 1);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status(), plenko::ds::SUCCESS);
  ASSERT_TRUE(answer->has_has_more_data());
  EXPECT_FALSE(answer->has_more_data());
  ASSERT_EQ(answer->item_size(), 2);
  EXPECT_EQ(answer->item(0).id(), "a");
  EXPECT_EQ(answer->item(1).id(), "b");
}

TEST(RequestHelpersTest, EmptySuggestionAnswerHoldsOnlyStatusAndNoMoreData) {
  std::unique_ptr<plenko::ds::ItemQueryResponse> answer;
  ReplyWithItemQueryResponse([&](auto response) { answer = std::move(response); },
                             plenko::ds::TEMPORARILY_UNAVAILABLE, {});
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->ShortDebugString(), "status: TEMPORARILY_UNAVAILABLE has_more_data: false");
}

}  // namespace
}  // namespace ombrel::no_combra
