// The fake HTTP client delivers an answer's body cut exactly where the test asks, in order and
// whole, and reads a request body in pieces of the chosen capacity; the store's tests rely on both.
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/fake_curl_api_for_test.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

// Records what it receives; serves `upload` as its request body.
class RecordingDelegate : public HttpDelegate {
 public:
  RecordingDelegate(std::string upload, std::vector<std::string>* pieces, plenko::ds::Status* done)
      : upload_(std::move(upload)), pieces_(pieces), done_(done) {}

  int64_t OnRequestDataRequested(char* buffer, size_t capacity) override {
    const size_t count = std::min(capacity, upload_.size() - sent_);
    upload_.copy(buffer, count, sent_);
    sent_ += count;
    return static_cast<int64_t>(count);
  }
  void OnRequestDataRequestedAsync(char*, size_t, std::function<void(size_t)> callback) override {
    callback(0);
  }
  void OnResponseCodeReceived(int code) override { pieces_->push_back("code " + std::to_string(code)); }
  void OnResponseHeaderReceived(const std::string& name, const std::string& value) override {
    pieces_->push_back(name + ": " + value);
  }
  void OnResponseDataChunkReceived(ChunkedBuffer chunk) override {
    for (const Buffer& buffer : chunk) pieces_->emplace_back(buffer.AsStringView());
  }
  void FlushReceivedDataChunksAsync(std::function<void()> callback) override { callback(); }
  void OnResponseComplete(plenko::ds::Status status) override { *done_ = status; }
  bool IsOnline() const override { return true; }

 private:
  std::string upload_;
  size_t sent_ = 0;
  std::vector<std::string>* pieces_;
  plenko::ds::Status* done_;
};

struct SplitCase {
  std::vector<size_t> cuts;
  std::vector<std::string> body_pieces;
};

TEST(FakeCurlApiTest, DeliversTheBodyCutWhereAsked) {
  const std::vector<SplitCase> cases = {
      {{}, {"--b\r\nxyz"}},
      {{1, 4}, {"-", "-b\r", "\nxyz"}},
      {{0, 3, 3, 8, 20}, {"--b", "\r\nxyz"}},
  };
  for (const SplitCase& c : cases) {
    FakeCurlApi client;
    std::vector<std::string> pieces;
    plenko::ds::Status done = plenko::ds::UNKNOWN_STATUS;
    RequestContext context;
    context.url = "https://api.x/a";
    client.Execute(context, std::make_unique<RecordingDelegate>("", &pieces, &done));
    ASSERT_EQ(client.exchanges().size(), 1u);
    EXPECT_EQ(client.exchanges()[0].context.url, "https://api.x/a");
    client.Respond(0, {206, {{"content-range", "bytes 0-7/8"}}, "--b\r\nxyz", c.cuts,
                       plenko::ds::SUCCESS});
    std::vector<std::string> expected = {"code 206", "content-range: bytes 0-7/8"};
    expected.insert(expected.end(), c.body_pieces.begin(), c.body_pieces.end());
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(done, plenko::ds::SUCCESS);
    EXPECT_EQ(client.exchanges()[0].delegate, nullptr);
  }
}

TEST(FakeCurlApiTest, ReadsTheRequestBodyInPiecesOfTheGivenCapacity) {
  for (size_t capacity : {1u, 3u, 64u}) {
    FakeCurlApi client;
    std::vector<std::string> pieces;
    plenko::ds::Status done = plenko::ds::UNKNOWN_STATUS;
    client.Execute(RequestContext(), std::make_unique<RecordingDelegate>("0123456789", &pieces, &done));
    EXPECT_EQ(client.ReadRequestBody(0, capacity), "0123456789") << capacity;
  }
}

}  // namespace
}  // namespace ombrel::no_combra
