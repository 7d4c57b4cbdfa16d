#include "fs/core/stream/emm_client_helper.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "client/base/log_capture_for_test.h"
#include "client/base/temp_dir_for_test.h"
#include "gtest/gtest.h"
#include "platform/device_identity/device_identity.h"

namespace ombrel::fs {
namespace {

class DefaultClientHelperTest : public ::testing::Test {
 protected:
  void WriteFile(const std::string& name, const std::string& contents) {
    std::ofstream(dir_.Join(name), std::ios::binary) << contents;
  }

  TempDirForTest dir_;
  DefaultClientHelper helper_{dir_.path()};
};

TEST_F(DefaultClientHelperTest, LastUpdateFileIsReadLeniently) {
  struct Case {
    const char* contents;
    absl::Time expected;
  };
  const Case cases[] = {
      {" 1700000000123\n", absl::FromUnixMillis(1700000000123)},
      {"+42", absl::FromUnixMillis(42)},
      {"-1500", absl::FromUnixMillis(-1500)},
      {"abc", absl::InfinitePast()},
      {"123x", absl::InfinitePast()},
      {"", absl::InfinitePast()},
  };
  for (const Case& c : cases) {
    WriteFile("emm_last_update", c.contents);
    auto capture = LogCapture::Install();
    EXPECT_EQ(helper_.GetLastTimeDeviceUpdateCalled(), c.expected) << c.contents;
    bool bad = c.expected == absl::InfinitePast();
    EXPECT_EQ(capture->Count("Could not convert updated time to int64"), bad ? 1 : 0) << c.contents;
  }
}

TEST_F(DefaultClientHelperTest, StateRoundTripsThroughPrivateFiles) {
  helper_.SaveLastTimeDeviceUpdateCalled(absl::FromUnixMicros(1700000000123999));
  EXPECT_EQ(helper_.GetLastTimeDeviceUpdateCalled(), absl::FromUnixMillis(1700000000123));
  helper_.SaveLastTimeDeviceUpdateCalled(absl::FromUnixMicros(-1500));
  EXPECT_EQ(helper_.GetLastTimeDeviceUpdateCalled(), absl::FromUnixMillis(-2))
      << "whole milliseconds toward the past";

  auto capture = LogCapture::Install();
  helper_.SaveDeviceResourceId("res/42\n");
  EXPECT_EQ(helper_.GetDeviceResourceId(), "res/42\n") << "returned as stored, not trimmed";
  EXPECT_EQ(capture->Count("Found existing device_resource_id: res/42"), 1);
  for (const std::string& path : {helper_.last_update_path(), helper_.resource_id_path()}) {
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  EXPECT_EQ(helper_.resource_id_path(), dir_.Join("emm_device_resource_id"));
}

TEST_F(DefaultClientHelperTest, MissingFilesAndAnEmptyAccountDirectoryAreLoggedErrors) {
  auto capture = LogCapture::Install();
  EXPECT_EQ(helper_.GetDeviceResourceId(), "");
  EXPECT_EQ(helper_.GetLastTimeDeviceUpdateCalled(), absl::InfinitePast());
  EXPECT_EQ(capture->Count("Could not read device_resource_id with status: "), 1);
  EXPECT_EQ(capture->Count("Could not read last updated time with status: "), 1);

  DefaultClientHelper nowhere("");
  nowhere.SaveDeviceResourceId("x");
  nowhere.SaveLastTimeDeviceUpdateCalled(absl::Now());
  EXPECT_EQ(nowhere.GetDeviceResourceId(), "");
  EXPECT_EQ(capture->Count("Failed to write device_resource_id to "), 1);
  EXPECT_EQ(capture->Count("Failed to write last updated time to "), 1);
  EXPECT_EQ(nowhere.GetDeviceType(), emm::LINUX);
  EXPECT_EQ(nowhere.GetHostName(false), nowhere.GetHostName(true));
  EXPECT_FALSE(nowhere.GetHostName(false).empty());
}

class ScriptedFetcher : public lockvane::SerialNumberFetcher {
 public:
  explicit ScriptedFetcher(absl::StatusOr<std::string> answer) : answer_(std::move(answer)) {}
  absl::StatusOr<std::string> GetSerialNumber() override { return answer_; }

 private:
  absl::StatusOr<std::string> answer_;
};

TEST(FetchSerialNumberTest, TrimsAndRejectsWhatIsNoSerialNumber) {
  struct Case {
    absl::StatusOr<std::string> fetched;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("C02XK1ABJG5J\n"), "C02XK1ABJG5J"},
      {std::string(" \tSN 1 \r\n"), "SN 1"},
      {std::string(63, 'a'), std::string(63, 'a')},
      {std::string(64, 'a'), ""},
      {absl::PermissionDeniedError("product_serial: Permission denied"), ""},
  };
  for (const Case& c : cases) {
    ScriptedFetcher fetcher(c.fetched);
    EXPECT_EQ(internal::FetchSerialNumber(fetcher), c.expected);
  }
}

}  // namespace
}  // namespace ombrel::fs
