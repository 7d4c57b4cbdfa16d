// The structured-log processor's reading, on valid logs of the kinds a busy session writes:
// - one 10 MiB file through ProcessStructuredLogs (load, check every record, hand each entry to a
//   sink), timed against reading the same bytes with read(2) alone in the same iteration; the
//   counter x_read is the ratio;
// - a full set of five 2 MiB files through the whole processor (read, merge, complete, print to a
//   stream that discards the text).
// Each reports the process's peak resident memory during its own run (the kernel's high-water mark
// is reset first) and that peak's growth over the run's start as a multiple of the input size.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "client/base/temp_dir_for_test.h"
#include "client/common/structured_log_processing.h"
#include "client/common/structured_log_test_util.h"

namespace ombrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = size_t{10} << 20;
constexpr size_t kSetFileBytes = size_t{2} << 20;

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"), or -1.
int64_t ProcStatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = field + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::strtoll(line.c_str() + prefix.size(), nullptr, 10) * 1024;
    }
  }
  return -1;
}

// Makes the peak resident size start again from the current size.
void ResetPeakResidentSize() { std::ofstream("/proc/self/clear_refs") << "5"; }

void ReportMemory(benchmark::State& state, int64_t resident_before, int64_t input_bytes) {
  const int64_t peak = ProcStatusBytes("VmHWM");
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_growth_per_input"] =
      static_cast<double>(peak - resident_before) / static_cast<double>(input_bytes);
}

// The file of one busy log made of 1 MiB pieces, so that making it never holds much in memory.
std::string WriteBusyLog(const TempDirForTest& dir) {
  const std::string path = dir.Join("structured_log_42");
  std::ofstream file(path, std::ios::binary);
  size_t written = 0;
  for (int64_t piece = 0; written < kFileBytes; ++piece) {
    const std::string log =
        structured_log_test::BusyLog(size_t{1} << 20, structured_log_test::kT0 + (piece << 32));
    file << log;
    written += log.size();
  }
  return path;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the whole file with read(2) into a buffer of its size.
bool ReadWithSyscall(const std::string& path, std::vector<char>* buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  ssize_t count = 0;
  while ((count = read(fd, buffer->data() + used, buffer->size() - used)) > 0) used += count;
  close(fd);
  return count == 0 && used == buffer->size();
}

void BM_ReadStructuredLogAgainstRead(benchmark::State& state) {
  TempDirForTest dir;
  const std::string path = WriteBusyLog(dir);
  std::vector<char> buffer(
      static_cast<size_t>(std::ifstream(path, std::ios::ate | std::ios::binary).tellg()));
  ResetPeakResidentSize();
  const int64_t resident_before = ProcStatusBytes("VmRSS");
  double read_seconds = 0;
  double reader_seconds = 0;
  int64_t entries = 0;
  for (auto _ : state) {
    const Clock::time_point read_start = Clock::now();
    if (!ReadWithSyscall(path, &buffer)) {
      state.SkipWithError("read failed");
      break;
    }
    read_seconds += SecondsSince(read_start);

    const Clock::time_point reader_start = Clock::now();
    entries = 0;
    const plenko::ds::Status status =
        ProcessStructuredLogs(path, [&entries](const StructuredLogEntry&) { ++entries; });
    const double seconds = SecondsSince(reader_start);
    if (status != plenko::ds::SUCCESS) {
      state.SkipWithError("the log did not read cleanly");
      break;
    }
    reader_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["read_ms"] = 1000 * read_seconds / static_cast<double>(state.iterations());
  state.counters["x_read"] = reader_seconds / read_seconds;
  ReportMemory(state, resident_before, static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_ReadStructuredLogAgainstRead)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintStructuredLogSet(benchmark::State& state) {
  TempDirForTest dir;
  const std::string path = dir.Join("structured_log_42");
  const int64_t set_bytes = structured_log_test::WriteBusyLogSet(path, kSetFileBytes);
  structured_log_test::NullBuffer discard;
  std::ostream output(&discard);
  ResetPeakResidentSize();
  const int64_t resident_before = ProcStatusBytes("VmRSS");
  for (auto _ : state) CollateStructuredLogs(path, &output);
  state.SetBytesProcessed(state.iterations() * set_bytes);
  ReportMemory(state, resident_before, set_bytes);
}
BENCHMARK(BM_PrintStructuredLogSet)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
