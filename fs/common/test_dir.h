// A private temporary directory per test, removed with everything in it at the end.

#ifndef FS_COMMON_TEST_DIR_H_
#define FS_COMMON_TEST_DIR_H_

#include <fstream>
#include <iterator>
#include <string>

#include "client/base/file_system.h"
#include "gtest/gtest.h"

namespace ombrel::fs {

class TestDir {
 public:
  TestDir() {
    char pattern[] = "/tmp/plenko_fs_common_test.XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path_ = pattern;
  }
  ~TestDir() { filesystem::RemoveDir(path_); }

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

  static std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

}  // namespace ombrel::fs

#endif  // FS_COMMON_TEST_DIR_H_
