#include "client/plenko_api/plenko_util_no_combra/http_request.h"

#include <memory>
#include <string>
#include <vector>

#include "client/base/fake_instrumentation_provider.h"
#include "client/base/log_capture_for_test.h"
#include "client/plenko_api/plenko_util_no_combra/data_provider.h"
#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "gtest/gtest.h"

namespace ombrel::no_combra {
namespace {

// The whole body of one part, read through the provider interface.
std::string ReadPart(DataProvider* part) {
  uint64_t size = 0;
  part->GetSize([&](uint64_t reported) { size = reported; });
  std::string bytes(size, '\0');
  uint64_t copied = 0;
  part->GetData(0, bytes.size(), bytes.data(), [&](plenko::ds::Status status, uint64_t count) {
    EXPECT_EQ(status, plenko::ds::SUCCESS);
    copied = count;
  });
  bytes.resize(copied);
  return bytes;
}

TEST(MakeJsonRequestTest, CarriesJsonBodyAsOnePart) {
  for (const std::string& body : {std::string(R"({"title":"a"})"), std::string()}) {
    auto request = MakeJsonRequest("https://host.test/files", kPost, body, Trace());
    EXPECT_EQ(request->url(), "https://host.test/files");
    EXPECT_EQ(request->method(), kPost);
    EXPECT_EQ(request->headers(),
              (std::map<std::string, std::string>{{"Content-Type", "application/json"}}));
    ASSERT_EQ(request->body_parts().size(), 1u);
    EXPECT_EQ(ReadPart(request->body_parts()[0].get()), body);
    EXPECT_TRUE(request->trace().empty());
    EXPECT_FALSE(request->map_401_to_404());
    EXPECT_EQ(request->priority(), 1);
    EXPECT_EQ(request->dump_level(), 3);
    EXPECT_EQ(request->data_consumer(), nullptr);
    EXPECT_FALSE(request->callback());
  }
}

TEST(MakeJsonRequestTest, SharesTheTraceSpan) {
  auto recorder = std::make_shared<FakeInstrumentationProvider>();
  std::unique_ptr<Tracer> tracer = Tracer::Create(recorder);
  tracer->EnableTracing();
  Trace trace = tracer->StartTrace("Create", {}, OMBREL_FROM_HERE);
  ASSERT_FALSE(trace.empty());
  auto request = MakeJsonRequest("https://host.test/files", kPut, "{}", trace);
  EXPECT_EQ(request->trace().id(), trace.id());
}

TEST(HttpRequestTest, SetHeaderReplacesByExactName) {
  HttpRequest request("https://host.test/files/a", kGet);
  request.SetHeader("Range", "bytes=0-9").SetHeader("Range", "bytes=10-19");
  request.SetHeader("range", "bytes=0-0");
  EXPECT_EQ(request.headers(), (std::map<std::string, std::string>{
                                   {"Range", "bytes=10-19"}, {"range", "bytes=0-0"}}));
  EXPECT_FALSE(request.header_refused());
}

TEST(HttpRequestTest, RefusesLineBreaksAndNulWithoutLoggingTheValue) {
  using namespace std::string_literals;
  const std::string values[] = {"key\r\nX-Injected: 1", "key\nX: 1", "key\rX", "key\0tail"s};
  for (const std::string& value : values) {
    auto capture = LogCapture::Install();
    HttpRequest request("https://host.test/files/a", kGet);
    request.SetHeader("X-Upload-Content-Type", "text/plain");
    request.AddHeader("X-Upload-Content-Type", value);
    EXPECT_TRUE(request.header_refused());
    EXPECT_EQ(request.headers().at("X-Upload-Content-Type"), "text/plain");
    EXPECT_EQ(capture->Count("Refused header \"X-Upload-Content-Type\""), 1);
    EXPECT_EQ(capture->Count("key"), 0);
  }
  HttpRequest request("https://host.test/files/a", kGet);
  request.SetHeader("Bad\r\nName", "v");
  EXPECT_TRUE(request.header_refused());
  EXPECT_TRUE(request.headers().empty());
}

// Records the order in which the parts of a request go.
class Witness {
 public:
  Witness(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~Witness() { log_->push_back(name_); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class WitnessProvider : public EmptyProvider {
 public:
  WitnessProvider(std::vector<std::string>* log, std::string name) : witness_(log, name) {}

 private:
  Witness witness_;
};

class WitnessConsumer : public DataConsumer {
 public:
  explicit WitnessConsumer(std::vector<std::string>* log) : witness_(log, "consumer") {}
  void OnContentLength(int64_t) override {}
  void AcceptData(uint64_t, std::unique_ptr<ChunkedImmutableData>,
                  std::function<void(plenko::ds::Status)>) override {}

 private:
  Witness witness_;
};

TEST(HttpRequestTest, ReleasesCallbackThenConsumerThenPartsFromTheLast) {
  std::vector<std::string> log;
  {
    HttpRequest request("https://host.test/upload", kPost);
    request.body_parts().push_back(std::make_unique<WitnessProvider>(&log, "part 1"));
    request.body_parts().push_back(std::make_unique<WitnessProvider>(&log, "part 2"));
    request.data_consumer() = std::make_unique<WitnessConsumer>(&log);
    auto held = std::make_shared<Witness>(&log, "callback");
    request.callback() = [held](const HttpResponse&) {};
    held.reset();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"callback", "consumer", "part 2", "part 1"}));
}

}  // namespace
}  // namespace ombrel::no_combra
