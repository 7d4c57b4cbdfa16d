#include "fs/core/stream/ombrel_fs_impl.h"

#include <pthread.h>

#include <limits>
#include <memory>
#include <string>

#include "client/base/current_thread.h"
#include "client/base/location.h"
#include "client/base/test_waiting_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

TEST(OmbrelFSImplTest, NewObjectCountsIdsFromSeventeen) {
  std::unique_ptr<OmbrelFS> fs = CreateOmbrelFS(nullptr, nullptr);
  EXPECT_EQ(fs->GetAllocatedIdCount(), 17);
  EXPECT_EQ(fs->GetFreeIdCount(), std::numeric_limits<int64_t>::max() - 17);
}

// Linux keeps 15 bytes of a thread's name: the kernel's copy is cut, our own record is whole.
TEST(OmbrelFSImplTest, IoThreadKeepsItsFullNameBesideTheKernelsShortOne) {
  OmbrelFSImpl fs(nullptr, nullptr, RealClock());
  TestEvent ran;
  std::string own_name;
  char kernel_name[32] = {};
  fs.io_executor()->PostTask(OMBREL_FROM_HERE, [&] {
    own_name = GetCurrentThreadName();
    pthread_getname_np(pthread_self(), kernel_name, sizeof(kernel_name));
    ran.Signal();
  });
  ASSERT_TRUE(ran.Wait());
  EXPECT_EQ(own_name, "OmbrelFsIoThread");
  EXPECT_EQ(std::string(kernel_name), "OmbrelFsIoThrea");
}

}  // namespace
}  // namespace ombrel::fs
