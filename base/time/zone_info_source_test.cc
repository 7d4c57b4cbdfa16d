#include "base/time/zone_info_source.h"

#include <cstdlib>
#include <filesystem>

#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using absl::time_internal::cctz::ZoneInfoSource;

std::unique_ptr<ZoneInfoSource> NoFiles(const std::string&) { return nullptr; }

TEST(ZoneInfoSourceTest, FallsBackToBuiltInZone) {
  for (const char* name : {"America/Los_Angeles", "crit:America/Los_Angeles"}) {
    testing::internal::CaptureStderr();
    std::unique_ptr<ZoneInfoSource> source = base::ZoneInfoSourceFactory(name, NoFiles);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("Falling back to critical America/Los_Angeles zoneinfo data"));
    ASSERT_NE(source, nullptr) << name;
    char magic[5] = {};
    EXPECT_EQ(source->Read(magic, 4), 4u);
    EXPECT_STREQ(magic, "TZif");
  }
  EXPECT_EQ(base::ZoneInfoSourceFactory("Europe/Paris", NoFiles), nullptr);
}

TEST(ZoneInfoSourceTest, SystemFilesComeFirstAndUnknownIsGmt) {
  std::string asked;
  auto default_factory = [&asked](const std::string& name) -> std::unique_ptr<ZoneInfoSource> {
    asked = name;
    static const char kData[] = "TZif";
    return std::make_unique<base::MemZoneInfoSource>(kData, 4);
  };
  testing::internal::CaptureStderr();
  EXPECT_NE(base::ZoneInfoSourceFactory("America/Los_Angeles", default_factory), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(base::ZoneInfoSourceFactory("Etc/Unknown", default_factory), nullptr);
  EXPECT_EQ(asked, "Etc/GMT");
}

TEST(ZoneInfoSourceTest, SkipPastEndStaysAtEnd) {
  const char data[] = "abcdef";
  base::MemZoneInfoSource source(data, 6);
  char buffer[8];
  EXPECT_EQ(source.Read(buffer, 2), 2u);
  EXPECT_EQ(source.Skip(100), 0);
  EXPECT_EQ(source.Read(buffer, 8), 0u);
  EXPECT_EQ(source.Version(), "");
}

TEST(ZoneInfoSourceDeathTest, TimeLibraryUsesTheFallbackWithoutZoneFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("plenko_tz_empty_" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  setenv("TZDIR", empty.c_str(), 1);
  EXPECT_EXIT(
      {
        absl::TimeZone la;
        absl::TimeZone paris;
        const bool la_ok = absl::LoadTimeZone("America/Los_Angeles", &la);
        const bool paris_ok = absl::LoadTimeZone("Europe/Paris", &paris);
        // 2024-07-01 12:00 UTC is 05:00 in Los Angeles (daylight time).
        const auto civil = la.At(absl::FromUnixSeconds(1719835200)).cs;
        _exit(la_ok && !paris_ok && civil.hour() == 5 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Falling back to critical America/Los_Angeles zoneinfo data");
  unsetenv("TZDIR");
  std::filesystem::remove_all(empty);
}

}  // namespace
