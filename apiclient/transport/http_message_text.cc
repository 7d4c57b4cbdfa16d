// Writing request heads and parsing raw responses.
#include "apiclient/transport/http_message_text.h"

#include <string>
#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"

namespace zarnokapis_client {
namespace {

constexpr char kCrlf[] = "\r\n";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && absl::ascii_isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && absl::ascii_isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The status code of a status line "HTTP/x.y <code> <reason>\r\n", or 0 when there is none.
// Codes outside 100-999 are not HTTP status codes and count as none.
int StatusCodeOf(std::string_view line) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return 0;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view digits = Trimmed(line.substr(first + 1, second - first));
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) return 0;
  }
  int code = 0;
  if (!absl::SimpleAtoi(std::string(digits), &code) || code < 100 || code > 999) return 0;
  return code;
}

void Record(HttpResponse* response, std::string message) {
  response->state()->set_transport_status(absl::UnknownError(message));
}

}  // namespace

void WriteRequestHead(const HttpRequest& request, DataWriter* writer) {
  std::string line = absl::StrCat(request.http_method(), " ", request.url(), " HTTP/1.1", kCrlf);
  if (!writer->Write(line).ok()) return;
  for (const auto& [name, value] : request.headers()) {
    (void)writer->Write(absl::StrCat(name, ": ", value, kCrlf));
  }
  (void)writer->Write(kCrlf);
}

void ParseResponseText(DataReader* reader, HttpResponse* response) {
  response->Clear();
  std::string line;
  if (!reader->ReadThroughPattern(kCrlf, &line) || line.size() < 5 ||
      !absl::StartsWith(line, "HTTP/")) {
    Record(response, "Expected leading 'HTTP/'");
    return;
  }
  int code = StatusCodeOf(line);
  if (code == 0) {
    Record(response, "Expected HTTP response code on first line");
    return;
  }
  response->state()->set_http_code(code);
  for (;;) {
    if (!reader->ReadThroughPattern(kCrlf, &line)) {
      Record(response, reader->done() ? "Expected headers to end with an empty CRLF"
                                      : "Expected header to end with CRLF");
      return;
    }
    if (line == kCrlf) {
      (void)response->body_writer()->Write(reader, -1);
      return;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      Record(response, absl::StrCat("Expected ':' in header #", response->headers().size()));
      return;
    }
    std::string_view name(line.data(), colon);
    std::string_view value(line.data() + colon + 1, line.size() - colon - 1);
    if (value.size() >= 2) value.remove_suffix(2);
    response->AddHeader(Trimmed(name), Trimmed(value));
  }
}

}  // namespace zarnokapis_client
