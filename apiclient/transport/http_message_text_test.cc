#include "apiclient/transport/http_message_text.h"

#include <memory>
#include <string>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "gtest/gtest.h"

namespace zarnokapis_client {
namespace {

TEST(WriteRequestHeadTest, WritesRequestLineHeadersInOrderAndTheEmptyLine) {
  FakeHttpTransport transport{HttpTransportOptions()};
  std::unique_ptr<HttpRequest> request(transport.NewHttpRequest("GET"));
  request->set_url("/a");
  request->AddHeader("X", "1");
  request->AddHeader("Content-Type", "text/plain");
  std::string text;
  std::unique_ptr<DataWriter> writer(NewStringDataWriter(&text));
  WriteRequestHead(*request, writer.get());
  EXPECT_EQ(text, "GET /a HTTP/1.1\r\nContent-Type: text/plain\r\nX: 1\r\n\r\n");
}

// Parses `text` into a fresh response.
struct Parsed {
  explicit Parsed(const std::string& text) : raw(text) {
    std::unique_ptr<DataReader> reader(NewInMemoryDataReader(raw.data(), raw.size()));
    ParseResponseText(reader.get(), &response);
  }
  std::string Body() {
    std::string body;
    response.set_body_reader(response.body_writer()->NewDataReader(nullptr));
    EXPECT_TRUE(response.GetBodyString(&body).ok());
    return body;
  }
  std::vector<std::string> HeaderLines() const {
    std::vector<std::string> lines;
    for (const auto& [name, value] : response.headers()) lines.push_back(name + "=" + value);
    return lines;
  }

  std::string raw;
  HttpResponse response;
};

TEST(ParseResponseTextTest, ReadsCodeHeadersAndBody) {
  Parsed parsed(
      "HTTP/1.1 201 Created\r\nContent-Type : application/json \r\nx-a:  one two \r\n"
      "X-A: three\r\n\r\n{\"id\":\"1\"}\r\n--tail");
  EXPECT_TRUE(parsed.response.state()->transport_status().ok());
  EXPECT_EQ(parsed.response.state()->http_code(), 201);
  EXPECT_EQ(parsed.HeaderLines(), (std::vector<std::string>{"Content-Type=application/json",
                                                            "x-a=one two", "X-A=three"}));
  EXPECT_EQ(parsed.Body(), "{\"id\":\"1\"}\r\n--tail");
}

TEST(ParseResponseTextTest, MalformedTextsAreRecordedAndKeepWhatWasRead) {
  struct Case {
    const char* text;
    const char* failure;
    int http_code;
    size_t headers;
  };
  const Case cases[] = {
      {"", "Expected leading 'HTTP/'", 0, 0},
      {"HTTP\r\n", "Expected leading 'HTTP/'", 0, 0},
      {"HTTX/1.1 200 OK\r\n\r\n", "Expected leading 'HTTP/'", 0, 0},
      {"HTTP/1.1 200\r\n\r\n", "Expected HTTP response code on first line", 0, 0},
      {"HTTP/1.1 000 Zero\r\n\r\n", "Expected HTTP response code on first line", 0, 0},
      {"HTTP/1.1 -20 Neg\r\n\r\n", "Expected HTTP response code on first line", 0, 0},
      {"HTTP/1.1 2x0 Bad\r\n\r\n", "Expected HTTP response code on first line", 0, 0},
      {"HTTP/1.1 200 OK\r\nA: 1\r\nbroken\r\n\r\n", "Expected ':' in header #1", 200, 1},
      {"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nno colon\r\n\r\n", "Expected ':' in header #2", 200,
       2},
      {"HTTP/1.1 404 Not Found\r\nA: 1\r\n", "Expected headers to end with an empty CRLF", 404,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed parsed(c.text);
    EXPECT_EQ(parsed.response.state()->transport_status(), absl::UnknownError(c.failure));
    EXPECT_EQ(parsed.response.state()->http_code(), c.http_code);
    EXPECT_EQ(parsed.response.headers().size(), c.headers);
  }
}

TEST(ParseResponseTextTest, ParsesFromTheReadersPosition) {
  std::string raw = "--b\r\nHTTP/1.1 204 No Content\r\n\r\n";
  std::unique_ptr<DataReader> reader(NewInMemoryDataReader(raw.data(), raw.size()));
  std::string boundary;
  ASSERT_TRUE(reader->ReadThroughPattern("\r\n", &boundary));
  HttpResponse response;
  response.AddHeader("Stale", "x");
  ParseResponseText(reader.get(), &response);
  EXPECT_TRUE(response.state()->transport_status().ok());
  EXPECT_EQ(response.state()->http_code(), 204);
  EXPECT_TRUE(response.headers().empty());
}

}  // namespace
}  // namespace zarnokapis_client
