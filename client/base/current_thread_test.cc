#include "client/base/current_thread.h"

#include <pthread.h>

#include <string>
#include <thread>

#include "client/base/location.h"
#include "gtest/gtest.h"

namespace ombrel {
namespace {

TEST(LocationTest, ToStringNamesFileLineAndFunction) {
  EXPECT_EQ((Location{"Run", "loop.cc", 12}).ToString(), "loop.cc:12:Run");
  EXPECT_EQ((Location{nullptr, "loop.cc", 12}).ToString(), "loop.cc:12:");
  EXPECT_EQ((Location{"Run", nullptr, 12}).ToString(), "");
  const Location here = OMBREL_FROM_HERE;
  EXPECT_STREQ(here.file_name, "current_thread_test.cc");
  EXPECT_STREQ(here.function_name, "TestBody");
}

TEST(LocationTest, MacrosNameTheGivenFunctionAndFileAtTheirLine) {
  const int line = __LINE__ + 1;
  const Location named = OMBREL_LOCATION("Fetch");
  EXPECT_STREQ(named.function_name, "Fetch");
  EXPECT_STREQ(named.file_name, "current_thread_test.cc");
  EXPECT_EQ(named.line, line);
  static constexpr char kStore[] = "async_store";
  const Location in_file = OMBREL_LOCATION_IN("Store", kStore);
  EXPECT_EQ(in_file.ToString(), "async_store:" + std::to_string(line + 5) + ":Store");
}

// Runs `body` on a fresh OS thread named `os_name` (empty: no name at all).
template <typename F>
void RunOnNamedThread(const char* os_name, F body) {
  std::thread thread([&] {
    pthread_setname_np(pthread_self(), os_name);
    body();
  });
  thread.join();
}

TEST(CurrentThreadTest, ForeignThreadsReportTheirSystemName) {
  std::string name;
  RunOnNamedThread("foreign_worker", [&] { name = GetCurrentThreadName(); });
  EXPECT_EQ(name, "foreign_worker");
  RunOnNamedThread("", [&] { name = GetCurrentThreadName(); });
  EXPECT_EQ(name, "NonOmbrelThread");
}

TEST(CurrentThreadTest, RegisteredThreadKeepsItsFullName) {
  const std::string full_name = "a_thread_name_longer_than_fifteen_bytes";
  std::string name;
  Thread* thread = nullptr;
  RunOnNamedThread("short", [&] {
    SetCurrentThread(reinterpret_cast<Thread*>(0x1), &full_name);
    name = GetCurrentThreadName();
    thread = GetCurrentThread();
  });
  EXPECT_EQ(name, full_name);
  EXPECT_EQ(thread, reinterpret_cast<Thread*>(0x1));
  // Other threads are not affected.
  EXPECT_EQ(GetCurrentThread(), nullptr);
}

TEST(CurrentThreadTest, InnermostContextLocalsAreCurrent) {
  EXPECT_EQ(GetCurrentContextLocal("k"), nullptr);
  ContextLocals outer{{"k", "outer"}};
  ContextLocals inner{{"other", "x"}};
  ContextLocals* none = SetCurrentContextLocals(&outer);
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(GetCurrentContextLocal("k"), nullptr);
  EXPECT_EQ(*GetCurrentContextLocal("k"), "outer");
  ContextLocals* previous = SetCurrentContextLocals(&inner);
  EXPECT_EQ(GetCurrentContextLocal("k"), nullptr);
  SetCurrentContextLocals(previous);
  EXPECT_EQ(*GetCurrentContextLocal("k"), "outer");
  SetCurrentContextLocals(none);
  EXPECT_EQ(GetCurrentContextLocals(), nullptr);
}

}  // namespace
}  // namespace ombrel
