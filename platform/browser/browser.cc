// The browser opener.
#include "platform/browser/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <utility>

extern char** environ;

namespace ombrel::platform {
namespace {

std::mutex& HookMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::function<bool(const std::string&)>& Hook() {
  static auto* hook = new std::function<bool(const std::string&)>();
  return *hook;
}

bool IsWebAddress(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

bool SpawnOpener(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-open";
  std::string argument = url;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool OpenUrlInBrowser(const std::string& url) {
  if (!IsWebAddress(url)) return false;
  std::function<bool(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  return hook ? hook(url) : SpawnOpener(url);
}

void SetBrowserOpenerForTesting(std::function<bool(const std::string& url)> opener) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(opener);
}

}  // namespace ombrel::platform
