// The request observer of an account's curl client: it records every HTTP request in the account's
// structured event log as a URL-discovery entry (the first time a URL is seen lately), a begin
// entry and an end entry with code, size and duration.
//
// A URL is named in the log by its hash (the first word of its MurmurHash3 x64 128-bit hash with
// seed 0); the discovery entry maps the hash to the URL, with its query values redacted, since they
// carry resource keys and upload ids. The last 50000 hashes are remembered, so a long run keeps a
// fixed memory ceiling while a URL seen recently is announced only once.
//
// Threading: every operation runs on the constructing thread (the curl client's request-observer
// wrapper posts them there); a call from another thread is reported and then carried out.
#ifndef FS_CLOUD_CURL_REQUEST_LOGGER_H_
#define FS_CLOUD_CURL_REQUEST_LOGGER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "client/base/clock.h"
#include "client/base/thread_checker.h"
#include "client/plenko_api/curl_api.h"

namespace ombrel {

class StructuredLogger;

namespace fs {

// The hash that names `url` in the structured log.
uint64_t UrlHash(std::string_view url);

class CurlRequestLogger : public CurlRequestObserver {
 public:
  static constexpr size_t kRecentUrlCapacity = 50000;

  // Records nothing until `Start`. `clock` (not owned) must outlive the logger.
  explicit CurlRequestLogger(const Clock* clock = RealClock(),
                             size_t recent_url_capacity = kRecentUrlCapacity);

  // Entries go to `logger` (not owned) from now on; it must outlive this object.
  void Start(StructuredLogger* logger);

  void WillStartRequest(int64_t request_id, const RequestContext& context) override;
  // A completion without a started request (unknown id, a repeat, or started before `Start`) is
  // logged at ERROR and writes no entry.
  void DidCompleteRequest(int64_t request_id, const ResponseInfo& info) override;

 private:
  struct PendingRequest {
    SteadyTimePoint start;
    uint64_t url_hash = 0;
  };

  // Marks `hash` as the most recently seen; true when it was not remembered.
  bool NoteUrlHash(uint64_t hash);

  ThreadChecker thread_checker_;
  const Clock* const clock_;
  const size_t recent_url_capacity_;
  StructuredLogger* logger_ = nullptr;
  absl::flat_hash_map<int64_t, PendingRequest> pending_;
  // Most recently seen first; the map points into the list.
  std::list<uint64_t> recent_urls_;
  absl::flat_hash_map<uint64_t, std::list<uint64_t>::iterator> recent_url_index_;
};

}  // namespace fs
}  // namespace ombrel

#endif  // FS_CLOUD_CURL_REQUEST_LOGGER_H_
