// The real-mount fixture of the bridge's tests: each test gets its own temporary directory and a
// volume mounted on it, served by the bridge on a loop thread of its own over the in-memory file
// system, and driven from the test thread with ordinary syscalls and tools. Needs a usable
// /dev/fuse (the test is skipped otherwise, with the reason). Stale mounts of ours are cleared
// first, and every test unmounts, lazily when the bridge could not.

#ifndef FS_FUSE_FUSE_MOUNT_FIXTURE_FOR_TEST_H_
#define FS_FUSE_FUSE_MOUNT_FIXTURE_FOR_TEST_H_

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/base/location.h"
#include "client/base/message_loop.h"
#include "fs/fuse/fake_ombrel_fs_for_test.h"
#include "fs/fuse/fuse_bridge.h"
#include "gtest/gtest.h"
#include "platform/unmount/unmount.h"

namespace ombrel::fs {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs a command line built only from the test's own temporary paths; answers its exit status.
inline int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::set<std::string> ListNames(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  errno = 0;
  while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
  EXPECT_EQ(errno, 0) << "readdir of " << path << " failed: " << strerror(errno);
  closedir(dir);
  return names;
}

class FuseMountTestBase : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "/dev/fuse is not usable here: " << strerror(errno);
    }
    const std::string temp = std::filesystem::path(testing::TempDir()).lexically_normal();
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    base_ = temp + "/plenko_fuse_" + name;
    platform::ClearStaleMounts(std::filesystem::weakly_canonical(base_), kFuseFsType);
    std::filesystem::remove_all(base_);
    ASSERT_TRUE(std::filesystem::create_directories(base_));
    base_ = std::filesystem::canonical(base_);
    mount_point_ = base_ + "/mnt";
    ASSERT_EQ(mkdir(mount_point_.c_str(), 0700), 0);
    loop_ = CreateMessageLoop(nullptr);
    loop_thread_ = std::thread([this] { loop_->Run(); });
    bridge_ = CreateFuseBridge("plenkofs", mount_point_, nullptr);
    std::promise<plenko::ds::Status> started;
    OnLoop([&] {
      bridge_->StartDispatching(
          FuseMountConfig(), loop_.get(), &fs_,
          [&](plenko::ds::Status status) { started.set_value(status); },
          [this](ReturnCode code) {
            return_codes_.push_back(code);
            ++return_code_calls_;
          });
    });
    const plenko::ds::Status status = started.get_future().get();
    if (status != plenko::ds::SUCCESS) {
      GTEST_SKIP() << "Mounting FUSE is not permitted here: " << plenko::ds::Status_Name(status);
    }
    mounted_ = true;
  }

  void TearDown() override {
    if (bridge_ != nullptr && mounted_) {
      std::promise<void> unmounted;
      OnLoop([&] { bridge_->Unmount(loop_.get(), [&] { unmounted.set_value(); }); });
      unmounted.get_future().wait();
    }
    if (!base_.empty()) platform::LazyUnmountIfType(mount_point_, kFuseFsType);
    if (loop_ != nullptr) {
      OnLoop([&] { bridge_.reset(); });
      loop_->Quit();
      loop_thread_.join();
    }
    if (!base_.empty() && !platform::IsMountedWithType(mount_point_, kFuseFsType)) {
      std::filesystem::remove_all(base_);
    }
  }

  // Runs `task` on the loop thread and waits for it.
  void OnLoop(std::function<void()> task) {
    std::promise<void> done;
    loop_->PostTask(OMBREL_FROM_HERE, [&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::string Path(const std::string& relative) const { return mount_point_ + "/" + relative; }

  FakeOmbrelFS fs_;
  std::string base_;
  std::string mount_point_;
  std::unique_ptr<MessageLoop> loop_;
  std::thread loop_thread_;
  std::unique_ptr<FileSystemBridge> bridge_;
  bool mounted_ = false;
  // Written on the loop thread; read after a wait that orders it.
  std::vector<ReturnCode> return_codes_;
  std::atomic<int> return_code_calls_{0};
};

}  // namespace ombrel::fs

#endif  // FS_FUSE_FUSE_MOUNT_FIXTURE_FOR_TEST_H_
