#include "platform/device_identity/device_identity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace ombrel::platform {
namespace {

class DeviceIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/device_identity_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void Write(const std::string& name, const std::string& contents, mode_t mode = 0644) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << contents;
    ::chmod(path.c_str(), mode);
  }

  std::string dir_;
};

TEST_F(DeviceIdentityTest, DmiAttributesAreTrimmedAndMissingOnesAreClearErrors) {
  Write("product_serial", "  C02XK1ABJG5J \n");
  Write("product_name", "\n");
  EXPECT_EQ(*lockvane::SerialNumberFetcherLinuxImpl(dir_).GetSerialNumber(), "C02XK1ABJG5J");

  absl::StatusOr<std::string> blank = ReadDmiAttribute(dir_, "product_name");
  EXPECT_EQ(blank.status().code(), absl::StatusCode::kNotFound);
  absl::StatusOr<std::string> missing =
      lockvane::SerialNumberFetcherLinuxImpl(dir_ + "/none").GetSerialNumber();
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_NE(missing.status().message().find(dir_ + "/none/product_serial"), std::string::npos);
}

TEST_F(DeviceIdentityTest, ModelFallsBackToTheArchitectureWithoutDmi) {
  Write("product_name", "ThinkPad X1\n");
  EXPECT_EQ(GetDeviceModel(dir_), "ThinkPad X1");
  EXPECT_FALSE(GetDeviceModel(dir_ + "/none").empty());
}

TEST_F(DeviceIdentityTest, HostNameAndOsVersionComeFromTheSystem) {
  absl::StatusOr<std::string> host = GetLocalHostName();
  ASSERT_TRUE(host.ok()) << host.status();
  EXPECT_FALSE(host->empty());
  absl::StatusOr<std::string> os = GetOsVersionString();
  ASSERT_TRUE(os.ok());
  EXPECT_EQ(os->rfind("Linux/", 0), 0u);
  EXPECT_GT(os->size(), 6u);
}

TEST_F(DeviceIdentityTest, MachineIdIsNeverRevealedOnlyAnAppSpecificDerivation) {
  const std::string machine_id = "0123456789abcdef0123456789abcdef";
  Write("machine-id", machine_id + "\n");
  absl::StatusOr<std::string> first = GetAppSpecificMachineId("app-one", dir_ + "/machine-id");
  absl::StatusOr<std::string> again = GetAppSpecificMachineId("app-one", dir_ + "/machine-id");
  absl::StatusOr<std::string> other = GetAppSpecificMachineId("app-two", dir_ + "/machine-id");
  ASSERT_TRUE(first.ok()) << first.status();
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(*first, *again);
  EXPECT_NE(*first, *other);
  EXPECT_NE(*first, machine_id);

  for (const char* bad : {"", "xyz", "0123456789abcdef0123456789abcdeg", "0123456789abcdef"}) {
    Write("bad-id", bad);
    EXPECT_FALSE(GetAppSpecificMachineId("app-one", dir_ + "/bad-id").ok()) << bad;
  }
  EXPECT_EQ(GetAppSpecificMachineId("app-one", dir_ + "/none").status().code(),
            absl::StatusCode::kNotFound);
}

class FixedFetcher : public lockvane::SerialNumberFetcher {
 public:
  absl::StatusOr<std::string> GetSerialNumber() override { return std::string("FIXED"); }
};

TEST(SerialNumberFetcherTest, TestFactoryReplacesThePlatformFetcherUntilCleared) {
  lockvane::SerialNumberFetcher::SetFactoryForTesting(
      [] { return std::make_unique<FixedFetcher>(); });
  EXPECT_EQ(*lockvane::SerialNumberFetcher::Create()->GetSerialNumber(), "FIXED");
  lockvane::SerialNumberFetcher::SetFactoryForTesting(nullptr);
  EXPECT_NE(dynamic_cast<lockvane::SerialNumberFetcherLinuxImpl*>(
                lockvane::SerialNumberFetcher::Create().get()),
            nullptr);
}

}  // namespace
}  // namespace ombrel::platform
