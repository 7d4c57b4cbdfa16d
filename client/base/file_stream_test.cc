#include "client/base/file_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/base/buffer_for_test.h"
#include "client/base/fake_instrumentation_provider.h"
#include "client/base/logging.h"
#include "client/base/temp_dir_for_test.h"
#include "dataservice/proto/status.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

using ::testing::HasSubstr;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collector_ = std::make_shared<FakeInstrumentationProvider>();
    Logger::SetInstrumentationProvider(collector_);
  }
  void TearDown() override { collector_.reset(); }

  TempDirForTest dir_;
  std::shared_ptr<FakeInstrumentationProvider> collector_;
};

TEST_F(FileStreamTest, WritesReadsAppendsAndTruncates) {
  FileStream stream(dir_.Join("data"));
  ASSERT_EQ(stream.Open(FileStream::kReadWrite), plenko::ds::SUCCESS);
  std::deque<Buffer> buffers;
  buffers.push_back(FromText("hello "));
  buffers.push_back(FromText("world"));
  EXPECT_EQ(stream.Write(buffers, 0), plenko::ds::SUCCESS);
  EXPECT_EQ(stream.WriteAt(FromText("W"), 6), plenko::ds::SUCCESS);
  EXPECT_EQ(stream.Append(FromText("!")), plenko::ds::SUCCESS);

  Buffer out = FromText("previous");
  EXPECT_EQ(stream.Read(0, 100, &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out.AsStringView(), "hello World!");
  EXPECT_EQ(stream.Read(6, 3, &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out.AsStringView(), "Wor");
  EXPECT_EQ(stream.Read(1000, 10, &out), plenko::ds::SUCCESS);
  EXPECT_TRUE(out.empty());

  EXPECT_EQ(stream.Truncate(5), plenko::ds::SUCCESS);
  EXPECT_EQ(stream.Write({}, 0), plenko::ds::SUCCESS);
  EXPECT_EQ(stream.Close(), plenko::ds::SUCCESS);
  EXPECT_EQ(Contents(dir_.Join("data")), "hello");
}

TEST_F(FileStreamTest, OpenCountsStreamsOnce) {
  const int before = FileStream::OpenStreamCount();
  {
    FileStream stream(dir_.Join("counted"));
    ASSERT_EQ(stream.Open(FileStream::kReadWrite), plenko::ds::SUCCESS);
    EXPECT_EQ(FileStream::OpenStreamCount(), before + 1);
    FileStream moved(dir_.Join("other"));
    moved = std::move(stream);
    EXPECT_TRUE(moved.is_open());
    EXPECT_EQ(moved.path(), dir_.Join("counted"));
    EXPECT_EQ(FileStream::OpenStreamCount(), before + 1);
    EXPECT_EQ(moved.Close(), plenko::ds::SUCCESS);
    EXPECT_EQ(moved.Close(), plenko::ds::SUCCESS);
    EXPECT_EQ(FileStream::OpenStreamCount(), before);
    ASSERT_EQ(moved.Open(FileStream::kReadOnly), plenko::ds::SUCCESS);
  }
  EXPECT_EQ(FileStream::OpenStreamCount(), before);
}

TEST_F(FileStreamTest, ReadsAtTheirOffsetWhateverTheWritesBetweenThem) {
  FileStream stream(dir_.Join("data"));
  ASSERT_EQ(stream.Open(FileStream::kReadWrite), plenko::ds::SUCCESS);
  EXPECT_EQ(stream.WriteAt(FromText("0123456789"), 0), plenko::ds::SUCCESS);
  Buffer out;
  ASSERT_EQ(stream.Read(2, 3, &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out.AsStringView(), "234");
  // An append after a read still lands at the end, and a read after it sees all bytes.
  EXPECT_EQ(stream.Append(FromText("ab")), plenko::ds::SUCCESS);
  ASSERT_EQ(stream.Read(8, 100, &out), plenko::ds::SUCCESS);
  EXPECT_EQ(out.AsStringView(), "89ab");
  // A read that reaches the end keeps only the bytes that were read.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(Contents(dir_.Join("data")), "0123456789ab");

  // A failed read reports the failure and leaves the caller's buffer as it was.
  out = FromText("kept");
  EXPECT_EQ(stream.Read(-1, 4, &out), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(out.AsStringView(), "kept");
}

TEST_F(FileStreamTest, ReadIntoFillsTheCallersArrayUpToItsSize) {
  FileStream stream(dir_.Join("data"));
  ASSERT_EQ(stream.Open(FileStream::kReadWrite), plenko::ds::SUCCESS);
  EXPECT_EQ(stream.WriteAt(FromText("0123456789"), 0), plenko::ds::SUCCESS);
  Buffer buffer = Buffer::ForOverwrite(4);
  const uint8_t* array = buffer.data();
  ASSERT_EQ(stream.ReadInto(3, &buffer), plenko::ds::SUCCESS);
  EXPECT_EQ(buffer.AsStringView(), "3456");
  EXPECT_EQ(buffer.data(), array);
  // At the end of the file the size shrinks to the bytes read; the array stays.
  ASSERT_EQ(stream.ReadInto(8, &buffer), plenko::ds::SUCCESS);
  EXPECT_EQ(buffer.AsStringView(), "89");
  EXPECT_EQ(buffer.capacity(), 4u);
  EXPECT_EQ(stream.ReadInto(-1, &buffer), plenko::ds::INVALID_ARGUMENT);
  EXPECT_EQ(buffer.size(), 2u);
}

TEST_F(FileStreamTest, CreateNewFailsOnExistingFiles) {
  const int before = FileStream::OpenStreamCount();
  FileStream created(dir_.Join("new"));
  ASSERT_EQ(created.Open(FileStream::kCreateNew), plenko::ds::SUCCESS);
  struct stat info;
  ASSERT_EQ(stat(dir_.Join("new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));
  FileStream again(dir_.Join("new"));
  EXPECT_EQ(again.Open(FileStream::kCreateNew), plenko::ds::FILE_EXISTS);
  EXPECT_FALSE(again.is_open());
  EXPECT_EQ(FileStream::OpenStreamCount(), before + 1);
  EXPECT_TRUE(collector_->lines.empty());
}

TEST_F(FileStreamTest, NoFollowRefusesASymbolicLinkButCreatesAndOpensFiles) {
  const std::string target = dir_.Join("target");
  { std::ofstream(target) << "kept"; }
  ASSERT_EQ(symlink(target.c_str(), dir_.Join("link").c_str()), 0);
  const int before = FileStream::OpenStreamCount();

  FileStream through_link(dir_.Join("link"));
  EXPECT_NE(through_link.Open(FileStream::kReadWriteNoFollow), plenko::ds::SUCCESS);
  EXPECT_FALSE(through_link.is_open());
  EXPECT_EQ(FileStream::OpenStreamCount(), before);

  FileStream created(dir_.Join("plain"));
  ASSERT_EQ(created.Open(FileStream::kReadWriteNoFollow), plenko::ds::SUCCESS);
  std::deque<Buffer> buffers;
  buffers.push_back(FromText("new"));
  EXPECT_EQ(created.Write(buffers, 0), plenko::ds::SUCCESS);
  EXPECT_EQ(Contents(dir_.Join("plain")), "new");
  EXPECT_EQ(Contents(target), "kept");
}

TEST_F(FileStreamTest, OpenFailuresMapErrnoAndLogOnlyRealProblems) {
  FileStream missing(dir_.Join("missing"));
  EXPECT_EQ(missing.Open(FileStream::kReadOnly), plenko::ds::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(collector_->lines.empty());

  if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  const std::string locked = dir_.Join("locked");
  ASSERT_EQ(close(open(locked.c_str(), O_CREAT | O_WRONLY, 0200)), 0);
  FileStream stream(locked);
  EXPECT_EQ(stream.Open(FileStream::kReadOnly), plenko::ds::AUTH_ERROR);
  ASSERT_EQ(collector_->lines.size(), 1u);
  EXPECT_THAT(collector_->texts()[0],
              HasSubstr("file_stream_posix.cc:"));
  EXPECT_THAT(collector_->texts()[0],
              HasSubstr("Could not open file " + locked + ": Permission denied"));
}

TEST_F(FileStreamTest, FailedWriteReportsItsOwnError) {
  // A descriptor opened read-only: write() fails with EBADF, which maps to GENERIC_ERROR and so
  // to FILE_IO_ERROR; the status must come from the failing call, not from a stale errno.
  const std::string path = dir_.Join("ro");
  ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  FileStream stream(path);
  ASSERT_EQ(stream.Open(FileStream::kReadOnly), plenko::ds::SUCCESS);
  errno = ENOENT;
  std::deque<Buffer> buffers;
  buffers.push_back(FromText("abc"));
  buffers.push_back(FromText("never written"));
  EXPECT_EQ(stream.Write(buffers, 0), plenko::ds::FILE_IO_ERROR);
  ASSERT_EQ(collector_->lines.size(), 2u);
  EXPECT_THAT(collector_->texts()[0], HasSubstr("Could not write 3 bytes to file " + path + ": Bad file descriptor"));
  EXPECT_THAT(collector_->texts()[1], HasSubstr("Could not write 3 bytes to file " + path + ": Status::FILE_IO_ERROR"));
}

// Runs in a fresh process: with a file-size limit of 4096 bytes the kernel writes 4096 of 5000 bytes
// then refuses with EFBIG. The write must go on after the short write and report the refusal, not
// a status made from whatever errno held before.
int WriteBeyondTheFileSizeLimit(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  limit.rlim_cur = 4096;
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  FileStreamPosix writer;
  if (writer.Open(path, /*read_only=*/false) != plenko::ds::SUCCESS) return 3;
  errno = ENOENT;
  const std::string payload(5000, 'p');
  if (writer.Write(payload.data(), payload.size()) != plenko::ds::GENERIC_ERROR) return 4;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || info.st_size != 4096) return 5;
  return 0;
}

TEST(FileStreamDeathTest, ShortWriteContinuesAndReportsTheRealError) {
  TempDirForTest dir;
  EXPECT_EXIT(_exit(WriteBeyondTheFileSizeLimit(dir.Join("limited"))),
              ::testing::ExitedWithCode(0), "File too large");
}

// Runs in a fresh process: opens as many streams as the limit allows with a soft descriptor limit
// of 256, and returns how that went as the exit code.
int OpenStreamsUpToTheLimit(const TempDirForTest& dir) {
  rlimit limit;
  limit.rlim_cur = 256;
  limit.rlim_max = 256;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  std::vector<std::unique_ptr<FileStream>> streams;
  for (int i = 0; i < 192; ++i) {
    streams.push_back(std::make_unique<FileStream>(dir.Join("f" + std::to_string(i))));
    if (streams.back()->Open(FileStream::kReadWrite) != plenko::ds::SUCCESS) return 3;
  }
  FileStream extra(dir.Join("extra"));
  if (extra.Open(FileStream::kReadWrite) != plenko::ds::TOO_MANY_OPEN_FILES) return 4;
  streams.back()->Close();
  if (extra.Open(FileStream::kReadWrite) != plenko::ds::SUCCESS) return 5;
  return 0;
}

TEST(FileStreamDeathTest, StreamLimitIsThreeQuartersOfTheDescriptorLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // A fresh process computes the limit anew.
  TempDirForTest dir;
  EXPECT_EXIT(_exit(OpenStreamsUpToTheLimit(dir)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ombrel
