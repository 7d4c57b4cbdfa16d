#include "apiclient/util/url.h"

#include <string>

#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

TEST(EscapeTest, EscapesReservedAndNonAsciiBytes) {
  EXPECT_EQ(EscapeForUrl("a b/c~-_.Z9\xE9"), "a%20b%2Fc~-_.Z9%E9");
  EXPECT_EQ(EscapeForUrl("!#$%&'()*+,/:;=?@[]"),
            "%21%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
  EXPECT_EQ(EscapeForUrl("\"\\`<>^{|}"), "\"\\`<>^{|}");
  EXPECT_EQ(EscapeForUrl(std::string("\0\x7F", 2)), "%00%7F");
  EXPECT_EQ(EscapeAllowingReserved("a/b?c=d e\xE9"), "a/b?c=d%20e%E9");
}

TEST(JoinPathTest, JoinsWithOneSlash) {
  EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("a", "/b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("a", ""), "a");
}

TEST(ParsedUrlTest, SplitsEveryPart) {
  ParsedUrl url("https://host:8443/a/b;p=1?q=2&r=/x#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.netloc(), "host:8443");
  EXPECT_EQ(url.path(), "/a/b");
  EXPECT_EQ(url.params(), "p=1");
  EXPECT_EQ(url.query(), "q=2&r=/x");
  EXPECT_EQ(url.fragment(), "frag");

  ParsedUrl query_only("https://host?next=/elsewhere");
  EXPECT_EQ(query_only.netloc(), "host");
  EXPECT_EQ(query_only.path(), "");
  EXPECT_EQ(query_only.query(), "next=/elsewhere");

  ParsedUrl relative("/files/a:b?x");
  EXPECT_EQ(relative.scheme(), "");
  EXPECT_EQ(relative.path(), "/files/a:b");
}

struct ResolveCase {
  const char* reference;
  const char* expected;
};

TEST(ResolveUrlTest, ResolvesReferencesAgainstTheBase) {
  const std::string base = "https://host/a/b/c";
  const ResolveCase cases[] = {
      {"../d", "https://host/a/d"},
      {"/x?y", "https://host/x?y"},
      {"?q", "https://host/a/b/c?q"},
      {"#f", "https://host/a/b/c#f"},
      {"//other/p", "https://other/p"},
      {"other:rest", "other:rest"},
      {"d", "https://host/a/b/d"},
      {"./d/./e", "https://host/a/b/d/e"},
      {".", "https://host/a/b/"},
      {"..", "https://host/a/"},
      {"../../../../d", ""},
      {"d;p?q#f", "https://host/a/b/d;p?q#f"},
      // A colon inside a relative path or query is not a scheme.
      {"files/a:b", "https://host/a/b/files/a:b"},
      {"/x?next=http://evil", "https://host/x?next=http://evil"},
      {"1x:y", "https://host/a/b/1x:y"},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(ResolveUrl(base, c.reference), c.expected);
  }
  EXPECT_EQ(ResolveUrl("", "x"), "x");
  EXPECT_EQ(ResolveUrl(base, ""), base);
  EXPECT_EQ(ResolveUrl("https://host?old", "?new"), "https://host?new");
  EXPECT_EQ(ResolveUrl("https://host", "d"), "https://host/d");
}

}  // namespace
}  // namespace zarnokapis_client
