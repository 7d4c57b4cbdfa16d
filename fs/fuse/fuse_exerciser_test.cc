// A seeded exerciser for the mounted volume: random opens, reads, writes, truncations, renames,
// removals and folder changes, each result (the error number and the bytes) checked against an
// in-memory model of what POSIX promises. CI runs a bounded count; by hand run it longer or replay
// a failure with PLENKO_FSX_SEED and PLENKO_FSX_OPS.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fs/fuse/fuse_mount_fixture_for_test.h"
#include "gtest/gtest.h"

namespace ombrel::fs {
namespace {

// What the volume should hold: paths relative to the mount point.
class VolumeModel {
 public:
  struct Node {
    bool folder = false;
    std::string content;
  };

  // 0 when `path`'s parent is a folder, else the error a lookup of it gives.
  int ParentError(const std::string& path) const {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    return FolderError(path.substr(0, slash));
  }
  int FolderError(const std::string& path) const {
    const int parent = ParentError(path);
    if (parent != 0) return parent;
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return ENOENT;
    return it->second.folder ? 0 : ENOTDIR;
  }
  const Node* Find(const std::string& path) const {
    if (ParentError(path) != 0) return nullptr;
    auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  bool HasChildren(const std::string& path) const {
    auto it = nodes_.lower_bound(path + "/");
    return it != nodes_.end() && it->first.compare(0, path.size() + 1, path + "/") == 0;
  }
  std::map<std::string, Node>& nodes() { return nodes_; }

  // Moves `from` and everything below it to `to`.
  void Move(const std::string& from, const std::string& to) {
    std::map<std::string, Node> moved;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->first == from || it->first.compare(0, from.size() + 1, from + "/") == 0) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = nodes_.erase(it);
      } else {
        ++it;
      }
    }
    nodes_.erase(to);
    nodes_.insert(moved.begin(), moved.end());
  }

 private:
  std::map<std::string, Node> nodes_;
};

int ErrorOf(int result) { return result < 0 ? errno : 0; }

class FuseExerciserTest : public FuseMountTestBase {
 protected:
  std::string RandomPath() {
    static const char* const kNames[] = {"a", "b", "c"};
    std::string path = kNames[random_() % 3];
    const int depth = random_() % 3;
    for (int i = 0; i < depth; ++i) path += std::string("/") + kNames[random_() % 3];
    return path;
  }
  int Random(int bound) { return static_cast<int>(random_() % bound); }

  // Each step returns a description of a mismatch, or an empty string.
  std::string Write() {
    const std::string path = RandomPath();
    const VolumeModel::Node* node = model_.Find(path);
    int expected = model_.ParentError(path);
    if (expected == 0 && node != nullptr && node->folder) expected = EISDIR;
    const size_t size = node == nullptr ? 0 : node->content.size();
    const off_t offset = Random(static_cast<int>(size) + 100);
    std::string data(1 + Random(3000), '\0');
    for (char& c : data) c = static_cast<char>('a' + Random(26));
    const int fd = open(Path(path).c_str(), O_WRONLY | O_CREAT, 0600);
    int actual = ErrorOf(fd);
    if (fd >= 0) {
      if (pwrite(fd, data.data(), data.size(), offset) != static_cast<ssize_t>(data.size())) {
        actual = errno;
      }
      close(fd);
    }
    if (actual != expected) return "write " + path + ": errno " + std::to_string(actual);
    if (expected != 0) return "";
    std::string& content = model_.nodes()[path].content;
    if (content.size() < offset + data.size()) content.resize(offset + data.size(), '\0');
    content.replace(offset, data.size(), data);
    return "";
  }

  std::string Read() {
    const std::string path = RandomPath();
    const VolumeModel::Node* node = model_.Find(path);
    int expected = model_.ParentError(path);
    if (expected == 0 && node == nullptr) expected = ENOENT;
    if (expected == 0 && node->folder) return "";
    const int fd = open(Path(path).c_str(), O_RDONLY);
    if (ErrorOf(fd) != expected) return "open " + path + ": errno " + std::to_string(errno);
    if (fd < 0) return "";
    const off_t offset = Random(static_cast<int>(node->content.size()) + 10);
    std::string buffer(Random(5000) + 1, '\0');
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
    close(fd);
    const std::string want = static_cast<size_t>(offset) >= node->content.size()
                                 ? ""
                                 : node->content.substr(offset, buffer.size());
    if (got < 0 || buffer.substr(0, got) != want) return "read " + path + ": other bytes";
    return "";
  }

  std::string Truncate() {
    const std::string path = RandomPath();
    const VolumeModel::Node* node = model_.Find(path);
    int expected = model_.ParentError(path);
    if (expected == 0 && node == nullptr) expected = ENOENT;
    if (expected == 0 && node->folder) expected = EISDIR;
    const off_t length = Random(4000);
    const int actual = ErrorOf(truncate(Path(path).c_str(), length));
    if (actual != expected) return "truncate " + path + ": errno " + std::to_string(actual);
    if (expected == 0) model_.nodes()[path].content.resize(length, '\0');
    return "";
  }

  std::string Mkdir() {
    const std::string path = RandomPath();
    int expected = model_.ParentError(path);
    if (expected == 0 && model_.Find(path) != nullptr) expected = EEXIST;
    const int actual = ErrorOf(mkdir(Path(path).c_str(), 0700));
    if (actual != expected) return "mkdir " + path + ": errno " + std::to_string(actual);
    if (expected == 0) model_.nodes()[path].folder = true;
    return "";
  }

  std::string Remove(bool folder) {
    const std::string path = RandomPath();
    const VolumeModel::Node* node = model_.Find(path);
    int expected = model_.ParentError(path);
    if (expected == 0 && node == nullptr) expected = ENOENT;
    if (expected == 0 && folder && !node->folder) expected = ENOTDIR;
    if (expected == 0 && !folder && node->folder) expected = EISDIR;
    if (expected == 0 && folder && model_.HasChildren(path)) expected = ENOTEMPTY;
    const int actual = ErrorOf(folder ? rmdir(Path(path).c_str()) : unlink(Path(path).c_str()));
    if (actual != expected) {
      return (folder ? "rmdir " : "unlink ") + path + ": errno " + std::to_string(actual);
    }
    if (expected == 0) model_.nodes().erase(path);
    return "";
  }

  int ExpectedRenameError(const std::string& from, const std::string& to) {
    // The kernel walks both parents before it looks the source up.
    if (int error = model_.ParentError(from)) return error;
    if (int error = model_.ParentError(to)) return error;
    const VolumeModel::Node* source = model_.Find(from);
    if (source == nullptr) return ENOENT;
    if (from == to) return 0;
    if (to.compare(0, from.size() + 1, from + "/") == 0) return EINVAL;
    // The kernel refuses to replace an ancestor of the source before it looks at the kinds.
    if (from.compare(0, to.size() + 1, to + "/") == 0) return ENOTEMPTY;
    const VolumeModel::Node* target = model_.Find(to);
    if (target == nullptr) return 0;
    if (source->folder && !target->folder) return ENOTDIR;
    if (!source->folder && target->folder) return EISDIR;
    if (target->folder && model_.HasChildren(to)) return ENOTEMPTY;
    return 0;
  }

  std::string Rename() {
    const std::string from = RandomPath();
    const std::string to = RandomPath();
    const int expected = ExpectedRenameError(from, to);
    const int actual = ErrorOf(rename(Path(from).c_str(), Path(to).c_str()));
    if (actual != expected) {
      return "rename " + from + " " + to + ": errno " + std::to_string(actual) + ", expected " +
             std::to_string(expected);
    }
    if (expected == 0 && from != to) model_.Move(from, to);
    return "";
  }

  std::string Step() {
    switch (Random(8)) {
      case 0:
      case 1:
        return Write();
      case 2:
        return Read();
      case 3:
        return Truncate();
      case 4:
        return Mkdir();
      case 5:
        return Remove(/*folder=*/false);
      case 6:
        return Remove(/*folder=*/true);
      default:
        return Rename();
    }
  }

  VolumeModel model_;
  std::mt19937_64 random_;
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : std::strtoull(text, nullptr, 10);
}

TEST_F(FuseExerciserTest, RandomOperationsMatchTheModel) {
  const uint64_t seed = EnvNumber("PLENKO_FSX_SEED", 20261218);
  const uint64_t operations = EnvNumber("PLENKO_FSX_OPS", 600);
  random_.seed(seed);
  for (uint64_t i = 0; i < operations; ++i) {
    const std::string mismatch = Step();
    ASSERT_TRUE(mismatch.empty()) << "operation " << i << " of seed " << seed << ": " << mismatch;
  }
  for (const auto& [path, node] : model_.nodes()) {
    struct stat attributes;
    ASSERT_EQ(stat(Path(path).c_str(), &attributes), 0) << path;
    EXPECT_EQ(S_ISDIR(attributes.st_mode), node.folder) << path;
    if (!node.folder) {
      EXPECT_EQ(ReadFile(Path(path)), node.content) << path;
    }
  }
}

}  // namespace
}  // namespace ombrel::fs
