#include "platform/paths/paths.h"

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"

namespace ombrel::platform {
namespace {

// Sets an environment variable for the lifetime of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PathsTest, XdgVariablesWinWhenAbsolute) {
  ScopedEnv home("HOME", "/home/someone/");
  ScopedEnv data("XDG_DATA_HOME", "/data/home//");
  ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kHome), "/home/someone");
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kApplicationSupport), "/data/home");
  // A relative XDG value is ignored in favour of the default below the home directory.
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kCaches), "/home/someone/.cache");
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kRuntime), std::nullopt);
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kMovies), "/home/someone/Videos");
}

TEST(PathsTest, DefaultsBelowHome) {
  ScopedEnv home("HOME", "/home/other");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kApplicationSupport), "/home/other/.local/share");
}

TEST(PathsTest, OverridesReplaceAndClear) {
  ScopedEnv data("XDG_DATA_HOME", "/data/home");
  SetStandardDirectoryOverrideForTesting(StandardDirectory::kApplicationSupport, "/tmp/override");
  SetStandardDirectoryOverrideForTesting(StandardDirectory::kHome, std::nullopt);
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kApplicationSupport), "/tmp/override");
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kHome), std::nullopt);
  ClearStandardDirectoryOverridesForTesting();
  EXPECT_EQ(GetStandardDirectory(StandardDirectory::kApplicationSupport), "/data/home");
}

}  // namespace
}  // namespace ombrel::platform
