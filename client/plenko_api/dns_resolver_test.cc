// The resolver with scripted lookups: hints and services, time-outs with late answers, clean-ups.

#include "client/plenko_api/dns_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "absl/synchronization/mutex.h"
#include "client/base/log_capture_for_test.h"
#include "client/base/thread.h"

namespace ombrel {
namespace {

// The first IPv4 address of a lookup answer as text.
std::string FirstAddress(const AddressList& list) {
  if (list == nullptr) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof(text));
  return text;
}

// A lookup that answers each call with the next scripted address ("" fails), optionally holding
// its answer until released. Records the service and family it was asked for.
class ScriptedLookup {
 public:
  explicit ScriptedLookup(std::vector<std::string> answers) : answers_(std::move(answers)) {}

  LookupFunction Function() {
    return [this](const char*, const char* service, const addrinfo* hints, addrinfo** result) {
      std::string address;
      {
        absl::MutexLock lock(&mutex_);
        services_.push_back(service != nullptr ? service : "(none)");
        families_.push_back(hints->ai_family);
        address = answers_[calls_++];
        mutex_.Await(absl::Condition(+[](bool* held) { return !*held; }, &held_));
      }
      if (address.empty()) return EAI_NONAME;
      addrinfo numeric = *hints;
      numeric.ai_flags = AI_NUMERICHOST;
      numeric.ai_family = AF_INET;
      return getaddrinfo(address.c_str(), service, &numeric, result);
    };
  }

  void Hold(bool held) {
    absl::MutexLock lock(&mutex_);
    held_ = held;
  }
  std::vector<std::string> services() {
    absl::MutexLock lock(&mutex_);
    return services_;
  }
  std::vector<int> families() {
    absl::MutexLock lock(&mutex_);
    return families_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<std::string> answers_;
  size_t calls_ ABSL_GUARDED_BY(mutex_) = 0;
  bool held_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<std::string> services_ ABSL_GUARDED_BY(mutex_);
  std::vector<int> families_ ABSL_GUARDED_BY(mutex_);
};

TEST(DnsResolverTest, PassesPortAsServiceAndFamilyAsHints) {
  ScriptedLookup lookup({"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.1"});
  DnsResolver resolver("CurlWorker DnsResolver", nullptr, absl::Seconds(30), lookup.Function());
  EXPECT_EQ(FirstAddress(resolver.Resolve("host", 0, ANY)), "10.0.0.1");
  resolver.Resolve("host", 443, NOT_SET);
  resolver.Resolve("host", 80, IPV4_ONLY);
  resolver.Resolve("host", 80, IPV6_ONLY);
  EXPECT_EQ(lookup.services(), (std::vector<std::string>{"(none)", "443", "80", "80"}));
  EXPECT_EQ(lookup.families(), (std::vector<int>{AF_UNSPEC, AF_UNSPEC, AF_INET, AF_INET6}));
}

TEST(DnsResolverTest, FailedLookupAnswersAtOnceAndLeavesTheResolverClean) {
  std::shared_ptr<LogCapture> log = LogCapture::Install();
  ScriptedLookup lookup({"", "10.0.0.2"});
  DnsResolver resolver("CurlWorker DnsResolver", nullptr, absl::Seconds(30), lookup.Function());
  EXPECT_EQ(resolver.Resolve("nowhere", 443, ANY), nullptr);
  EXPECT_FALSE(resolver.dirty());
  EXPECT_TRUE(resolver.has_thread());
  resolver.Cleanup();  // nothing to clean: the idle thread stays
  EXPECT_TRUE(resolver.has_thread());
  EXPECT_EQ(FirstAddress(resolver.Resolve("somewhere", 443, ANY)), "10.0.0.2");
  EXPECT_EQ(log->Count("dirty resolver"), 0);
}

// A late answer is never handed out: the call that timed out gets nothing, and the next one waits
// for the abandoned lookup, drops its answer and returns its own.
TEST(DnsResolverTest, LateAnswerIsDroppedAndNextCallStartsClean) {
  std::shared_ptr<LogCapture> log = LogCapture::Install();
  ScriptedLookup lookup({"10.0.0.1", "10.0.0.2"});
  DnsResolver resolver("CurlWorker DnsResolver", nullptr, absl::Milliseconds(1), lookup.Function());
  lookup.Hold(true);
  EXPECT_EQ(resolver.Resolve("slow", 443, ANY), nullptr);
  EXPECT_TRUE(resolver.dirty());
  Thread releaser("releaser", nullptr);
  releaser.PostTask(OMBREL_FROM_HERE, [&lookup] { lookup.Hold(false); });
  // The new lookup may itself be slower than 1 ms on a busy machine; what matters is that the old
  // answer never comes back.
  const std::string second = FirstAddress(resolver.Resolve("fast", 443, ANY));
  EXPECT_NE(second, "10.0.0.1");
  EXPECT_EQ(log->Count("Resolve called with dirty resolver, blocking resolve to cleanup."), 1);
}

TEST(DnsResolverTest, DestroyingADirtyResolverWaitsForTheAbandonedLookup) {
  ScriptedLookup lookup({"10.0.0.1"});
  auto resolver = std::make_unique<DnsResolver>("CurlWorker DnsResolver", nullptr,
                                                absl::Milliseconds(1), lookup.Function());
  lookup.Hold(true);
  EXPECT_EQ(resolver->Resolve("slow", 443, ANY), nullptr);
  Thread releaser("releaser", nullptr);
  releaser.PostTask(OMBREL_FROM_HERE, [&lookup] { lookup.Hold(false); });
  resolver.reset();  // returns once the lookup has pushed its answer, which is freed here
  EXPECT_EQ(lookup.services().size(), 1u);
}

TEST(DnsResolverTest, CleanupOfADirtyResolverDropsTheThread) {
  ScriptedLookup lookup({"10.0.0.1"});
  DnsResolver resolver("CurlWorker DnsResolver", nullptr, absl::Milliseconds(1), lookup.Function());
  lookup.Hold(true);
  resolver.Resolve("slow", 443, ANY);
  Thread releaser("releaser", nullptr);
  releaser.PostTask(OMBREL_FROM_HERE, [&lookup] { lookup.Hold(false); });
  resolver.Cleanup();
  EXPECT_FALSE(resolver.dirty());
  EXPECT_FALSE(resolver.has_thread());
}

}  // namespace
}  // namespace ombrel
