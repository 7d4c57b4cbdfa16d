// Crash tests: runs a workload in a forked child that reports each step it has acknowledged through
// a pipe, kills the child with SIGKILL once a chosen number of reports has arrived, and hands back
// every report the child made before it died. What a restarted process finds on disk is then
// checked against exactly the steps the child acknowledged.
//
// Fork safety: call before the test starts any thread of its own; the child builds everything it
// uses after the fork and never returns into the test framework.

#ifndef CLIENT_BASE_KILLED_CHILD_FOR_TEST_H_
#define CLIENT_BASE_KILLED_CHILD_FOR_TEST_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace ombrel {

// Reports one acknowledged step to the parent. A child whose report cannot be written ends at once
// (exit code 5): a step the parent does not hear of must not count as acknowledged.
inline void ReportToParent(int report_fd, int64_t value) {
  if (write(report_fd, &value, sizeof(value)) != sizeof(value)) _exit(5);
}

struct KilledChild {
  // Every report, in the order written, including those still in the pipe when the kill landed.
  std::vector<int64_t> reports;
  // waitpid's status: WIFSIGNALED with SIGKILL unless the child ended on its own first.
  int wait_status = 0;
};

// Forks a child that runs `body(report_fd)` and then exits (code 0), waits until `reports` reports
// arrived or the child ended, kills it with SIGKILL and reaps it.
inline KilledChild RunChildUntilKilled(int64_t reports, const std::function<void(int)>& body) {
  KilledChild result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  int64_t value = 0;
  while (static_cast<int64_t>(result.reports.size()) < reports &&
         read(fds[0], &value, sizeof(value)) == sizeof(value)) {
    result.reports.push_back(value);
  }
  kill(child, SIGKILL);
  waitpid(child, &result.wait_status, 0);
  // Reports already in the pipe count too: those steps had been acknowledged.
  while (read(fds[0], &value, sizeof(value)) == sizeof(value)) result.reports.push_back(value);
  close(fds[0]);
  return result;
}

}  // namespace ombrel

#endif  // CLIENT_BASE_KILLED_CHILD_FOR_TEST_H_
