#include "apiclient/transport/media_uploader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/transport/fake_http_transport.h"
#include "gtest/gtest.h"
#include "thread/executor.h"

namespace zarnokapis_client {
namespace {

const MediaUploadSpec kInsertSpec("/upload/svc/files", true);

std::string ReadAll(DataReader* reader) {
  std::string text;
  if (reader != nullptr) reader->ReadToString(std::numeric_limits<int64_t>::max(), &text);
  return text;
}

DataReader* TextReader(std::string text) { return NewInMemoryDataReader(new std::string(text)); }

// A stream whose length is not known ahead.
class StreamReader : public DataReader {
 public:
  explicit StreamReader(std::string text) : DataReader(nullptr), text_(std::move(text)) {}

 protected:
  int64_t DoReadToBuffer(int64_t max_bytes, char* storage) override {
    const int64_t count = std::min<int64_t>(max_bytes, text_.size() - position_);
    text_.copy(storage, count, position_);
    position_ += count;
    if (position_ == text_.size()) set_done(true);
    return count;
  }

 private:
  std::string text_;
  size_t position_ = 0;
};

class MediaUploaderTest : public ::testing::Test {
 protected:
  MediaUploaderTest() : transport_(InlineOptions()) {}

  static HttpTransportOptions InlineOptions() {
    HttpTransportOptions options;
    options.set_executor(thread::GetInlineExecutor());
    return options;
  }

  std::unique_ptr<MediaUploader> NewUploader() {
    return std::make_unique<MediaUploader>(&kInsertSpec, "https://h/", "svc/files");
  }
  std::unique_ptr<HttpRequest> NewRequest() {
    return std::unique_ptr<HttpRequest>(transport_.NewHttpRequest("POST"));
  }

  FakeHttpTransport transport_;
};

// What was put into the uploader decides the kind of request.
TEST_F(MediaUploaderTest, BodyUrlAndContentTypeFollowWhatWasPut) {
  struct Case {
    const char* name;
    const char* metadata;  // null: none put
    const char* media_type;
    const char* media;  // null: no reader
    const char* url;
    // "multipart" stands for the multipart content type with the uploader's boundary.
    const char* content_type;
    // For multipart bodies, "{b}" stands for the boundary.
    const char* body;
  };
  const Case cases[] = {
      {"metadata and media", R"({"title":"a"})", "text/plain", "hello",
       "https://h/upload/svc/files?uploadType=multipart", "multipart",
       "--{b}\nContent-Type: application/json\n\n{\"title\":\"a\"}\n--{b}\n"
       "Content-Type: text/plain\n\nhello\n--{b}--\n"},
      {"metadata and a media type without reader", R"({"t":1})", "image/png", nullptr,
       "https://h/upload/svc/files?uploadType=multipart", "multipart",
       "--{b}\nContent-Type: application/json\n\n{\"t\":1}\n--{b}\n"
       "Content-Type: image/png\n\n\n--{b}--\n"},
      {"metadata and untyped media", R"({"t":1})", "", "xyz",
       "https://h/upload/svc/files?uploadType=multipart", "multipart",
       "--{b}\nContent-Type: application/json\n\n{\"t\":1}\n--{b}\nxyz\n--{b}--\n"},
      {"media only", nullptr, "text/plain", "hello", "https://h/upload/svc/files?uploadType=media",
       "text/plain", "hello"},
      {"untyped media of unknown length", nullptr, "", "hello",
       "https://h/upload/svc/files?uploadType=media", "", "hello"},
      {"metadata only", R"({"title":"a"})", "", nullptr, "https://h/svc/files", "application/json",
       R"({"title":"a"})"},
      {"untyped empty media", nullptr, "", "", "https://h/svc/files", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto uploader = NewUploader();
    if (c.metadata != nullptr) uploader->PutMetadataText(c.metadata);
    if (c.media != nullptr || c.media_type[0] != '\0') {
      DataReader* media = nullptr;
      if (c.media != nullptr) {
        // "unknown length" stands for a stream whose size is not known ahead.
        media = absl::StrContains(c.name, "unknown length") ? new StreamReader(c.media)
                                                            : TextReader(c.media);
      }
      uploader->PutMediaContent(c.media_type, media);
    }
    auto request = NewRequest();
    ASSERT_TRUE(uploader->BuildRequest(request.get(), nullptr).ok());
    EXPECT_EQ(request->url(), c.url);
    const std::string boundary = uploader->boundary();
    const std::string content_type = std::string(c.content_type) == "multipart"
                                         ? absl::StrCat("multipart/related; boundary=", boundary)
                                         : std::string(c.content_type);
    ASSERT_NE(request->FindHeader("Content-Type"), nullptr);
    EXPECT_EQ(*request->FindHeader("Content-Type"), content_type);
    std::string body = c.body;
    for (size_t at = body.find("{b}"); at != std::string::npos; at = body.find("{b}")) {
      body.replace(at, 3, boundary);
    }
    EXPECT_EQ(ReadAll(request->content_reader()), body);
  }
}

// Media is arbitrary bytes: text that looks like the fixed boundary must not end its part.
TEST_F(MediaUploaderTest, TheBoundaryIsNotTheFixedText) {
  const std::string lookalike = absl::StrCat("a\n--", kMultipartBoundaryPrefix, "--\nb");
  auto first = NewUploader();
  auto second = NewUploader();
  EXPECT_TRUE(absl::StartsWith(first->boundary(), kMultipartBoundaryPrefix));
  EXPECT_GT(first->boundary().size(), std::string(kMultipartBoundaryPrefix).size());
  EXPECT_NE(first->boundary(), second->boundary());

  first->PutMetadataText("{}");
  first->PutMediaContent("application/octet-stream", TextReader(lookalike));
  auto request = NewRequest();
  ASSERT_TRUE(first->BuildRequest(request.get(), nullptr).ok());
  const std::string body = ReadAll(request->content_reader());
  const std::string delimiter = absl::StrCat("\n--", first->boundary());
  // The head's delimiters, then the closing one; none inside the media.
  const size_t media_at = body.find(lookalike);
  ASSERT_NE(media_at, std::string::npos);
  EXPECT_EQ(body.find(delimiter, media_at), media_at + lookalike.size());
}

TEST_F(MediaUploaderTest, MetadataIsTheDataObjectsJsonText) {
  JsonCppCapsule<JsonCppData> file;
  (*file.MutableStorage())["title"] = "a b";
  auto uploader = NewUploader();
  uploader->PutMetadata(file);
  auto request = NewRequest();
  ASSERT_TRUE(uploader->BuildRequest(request.get(), nullptr).ok());
  Json::Value sent;
  JsonCppData view(&sent);
  ASSERT_TRUE(view.ParseFromReader(request->content_reader()).ok());
  EXPECT_EQ(sent, file.Storage());
  EXPECT_EQ(*request->FindHeader("Content-Type"), "application/json");
}

TEST_F(MediaUploaderTest, BuildOncePerSetterAndRefuseNothing) {
  auto uploader = NewUploader();
  auto request = NewRequest();
  absl::Status nothing = uploader->BuildRequest(request.get(), nullptr);
  EXPECT_EQ(nothing.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(nothing.message(), "Neither content nor metadata provided");

  uploader->PutMetadataText("{}");
  ASSERT_TRUE(uploader->BuildRequest(request.get(), nullptr).ok());
  absl::Status again = uploader->BuildRequest(request.get(), nullptr);
  EXPECT_EQ(again.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(again.message(), "BuildRequest already called");

  uploader->PutMediaContent("text/plain", TextReader("x"));
  EXPECT_TRUE(uploader->BuildRequest(request.get(), nullptr).ok());
}

TEST_F(MediaUploaderTest, AFailingUrlBuilderLeavesTheRequestUntouched) {
  auto uploader = NewUploader();
  uploader->PutMetadataText("{}");
  uploader->PutMediaContent("text/plain", TextReader("x"));
  auto request = NewRequest();
  request->set_url("https://before/");
  std::string seen;
  absl::Status status =
      uploader->BuildRequest(request.get(), [&](std::string_view url_template, std::string* url) {
        seen = std::string(url_template);
        url->append("partial");
        return absl::InvalidArgumentError("bad variable");
      });
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(seen, "https://h/upload/svc/files?uploadType=multipart");
  EXPECT_EQ(request->url(), "https://before/");
  EXPECT_EQ(request->FindHeader("Content-Type"), nullptr);
  EXPECT_FALSE(uploader->built());
}

TEST_F(MediaUploaderTest, AnUnbuiltUploadFailsUnsent) {
  auto uploader = NewUploader();
  auto request = NewRequest();
  absl::Status status = uploader->Upload(request.get());
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "Uploader was not prepared");
  EXPECT_TRUE(request->mutable_state()->done());

  auto async_request = NewRequest();
  int calls = 0;
  uploader->StartUpload(async_request.get(), [&](HttpRequest* done) {
    ++calls;
    EXPECT_EQ(done->mutable_state()->status().message(), "Uploader was not prepared");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(transport_.sent().empty());
}

TEST_F(MediaUploaderTest, ABuiltUploadIsSent) {
  auto uploader = NewUploader();
  uploader->PutMediaContent("text/plain", TextReader("content"));
  auto request = NewRequest();
  ASSERT_TRUE(uploader->BuildRequest(request.get(), nullptr).ok());
  transport_.AddAnswer(FakeAnswer{});
  EXPECT_TRUE(uploader->Upload(request.get()).ok());
  ASSERT_EQ(transport_.sent().size(), 1u);
  EXPECT_EQ(transport_.sent()[0].url, "https://h/upload/svc/files?uploadType=media");
  EXPECT_EQ(transport_.sent()[0].body, "content");
  EXPECT_EQ(transport_.sent()[0].headers.at("Content-Length"), "7");
}

TEST(MediaUploaderDeathTest, ASpecIsRequired) {
  EXPECT_DEATH(MediaUploader(nullptr, "https://h/", "p"), "description != nullptr");
}

}  // namespace
}  // namespace zarnokapis_client
