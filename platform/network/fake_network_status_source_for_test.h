// Test double: a network status source whose reports the test makes.

#ifndef PLATFORM_NETWORK_FAKE_NETWORK_STATUS_SOURCE_FOR_TEST_H_
#define PLATFORM_NETWORK_FAKE_NETWORK_STATUS_SOURCE_FOR_TEST_H_

#include "platform/network/network_status_source.h"

namespace ombrel::platform {

class FakeNetworkStatusSource : public NetworkStatusSource {
 public:
  bool Start(Callback callback) override {
    callback_ = std::move(callback);
    return true;
  }
  void Stop() override { callback_ = nullptr; }

  // Delivers a report on the calling thread, as the real source does on its own.
  void Report(bool available) {
    if (callback_) callback_(available);
  }
  bool started() const { return callback_ != nullptr; }

 private:
  Callback callback_;
};

}  // namespace ombrel::platform

#endif  // PLATFORM_NETWORK_FAKE_NETWORK_STATUS_SOURCE_FOR_TEST_H_
