#include "base/vlog_is_on.h"

#include <cstring>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gtest/gtest.h"

namespace {

// Asks the way a statement in `file` would, with a fresh site each time.
bool On(const char* file, int level) {
  std::atomic<int32_t> site{0};
  return base::VLogIsOnForSite(&site, level, file, std::strlen(file));
}

TEST(VModuleGlobMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"", "", true},          {"", "a", false},       {"abc", "abc", true},
      {"abc", "abd", false},   {"a?c", "abc", true},   {"*", "", true},
      {"*get", "widget", true}, {"w*t", "widget", true}, {"a/*/widget", "a/b/c/widget", true},
      {"ab*", "a", false},     {"a**", "a", true},     {"Widget", "widget", false},
      {"abc", "ab", false},    {"*x*y", "axbxy", true}, {"*x*y", "axbxz", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::VModuleGlobMatch(c.pattern, std::strlen(c.pattern), c.text,
                                     std::strlen(c.text)),
              c.match)
        << c.pattern << " vs " << c.text;
  }
}

TEST(VLogTest, ModulePatternsApplyByBaseNameOrFullPath) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_vmodule, "widget=2,a/*/gadget=1,b/*=5,*udget=4");
  EXPECT_TRUE(On("a/b/widget.cc", 2));
  EXPECT_FALSE(On("a/b/widget.cc", 3));
  EXPECT_TRUE(On("a/b/gadget.h", 1));
  EXPECT_FALSE(On("a/b/gadget.h", 2));
  // 'b/*' has a slash and never matches a module name alone.
  EXPECT_FALSE(On("x/b.cc", 5));
  // A pattern with '*' matches every module it covers.
  EXPECT_TRUE(On("q/budget.cc", 4));
  // "-inl" files are the same module.
  EXPECT_TRUE(On("a/b/widget-inl.h", 2));
  EXPECT_FALSE(On("a/b/widget-inl.h", 3));
}

TEST(VLogTest, LastEqualsSignSplitsPatternAndLevel) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_vmodule, "a=b=3,broken,c=x");
  EXPECT_TRUE(On("dir/a=b.cc", 3));
  EXPECT_FALSE(On("dir/a=b.cc", 4));
}

TEST(VLogTest, GlobalLevelChangeReachesCachedSites) {
  absl::FlagSaver saver;
  static std::atomic<int32_t> site{0};
  const char* file = "some/unmatched_module.cc";
  absl::SetFlag(&FLAGS_v, 0);
  EXPECT_FALSE(base::VLogSiteIsOn(&site, 1, file));
  absl::SetFlag(&FLAGS_v, 1);
  EXPECT_TRUE(base::VLogSiteIsOn(&site, 1, file));
  absl::SetFlag(&FLAGS_v, 0);
  EXPECT_FALSE(base::VLogSiteIsOn(&site, 1, file));
}

TEST(VLogTest, SetVLOGLevelReportsPreviousLevelAndFollowsEarlierGlob) {
  const char kFoo[] = "foo_vlog_test*";
  const char kFoobar[] = "foo_vlog_testbar";
  EXPECT_EQ(base::SetVLOGLevel(kFoo, std::strlen(kFoo), 3), absl::GetFlag(FLAGS_v));
  EXPECT_EQ(base::SetVLOGLevel(kFoo, std::strlen(kFoo), 4), 3);
  // 'foobar' answers the level of 'foo*' and keeps following it.
  EXPECT_EQ(base::SetVLOGLevel(kFoobar, std::strlen(kFoobar), 1), 4);
  EXPECT_TRUE(On("x/foo_vlog_testbar.cc", 4));
}

TEST(VLogTest, BurstMaskLimitsEnabledMilliseconds) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_v, 1);
  absl::SetFlag(&FLAGS_vlog_burst, ~uint64_t{0});
  EXPECT_FALSE(On("burst/module.cc", 1));
  absl::SetFlag(&FLAGS_vlog_burst, 0);
  EXPECT_TRUE(On("burst/module.cc", 1));
}

}  // namespace
