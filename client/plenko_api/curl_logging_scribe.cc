// The pasted-curl request log line.
#include "client/plenko_api/curl_logging_scribe.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "apiclient/data/data_reader.h"
#include "apiclient/transport/http_request.h"
#include "client/base/logging.h"
#include "client/plenko_api/log_redaction.h"

namespace ombrel {
namespace {

// Text that a terminal shows as it is: printable ASCII, tab, line feed and carriage return, and
// bytes of multi-byte characters.
bool IsLoggableText(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 0x20 ? byte != 0x7f : (c == '\t' || c == '\n' || c == '\r');
  });
}

// The body part of the command, starting with a blank. The reader is read from where it stands
// and set back there; a body whose length is unknown, or that cannot be set back, is not read.
std::string BodyArgument(zarnokapis_client::DataReader* reader) {
  constexpr const char* kUnreadable = " [ERROR RETRIEVING DATA]";
  const int64_t total = reader->TotalLengthIfKnown();
  if (total < 0 || !reader->seekable()) return kUnreadable;
  const int64_t start = reader->offset();
  const int64_t remaining = std::max<int64_t>(total - start, 0);
  const int64_t wanted = std::min(remaining, CurlLoggingScribe::kMaxLoggedBodyBytes);
  std::string bytes;
  const int64_t read = reader->ReadToString(wanted, &bytes);
  const bool complete = reader->ok() && read == wanted;
  reader->SetOffset(start);
  if (!complete) return kUnreadable;
  if (!IsLoggableText(bytes)) return absl::StrCat(" [", remaining, " bytes]");
  std::string argument = absl::StrCat(" --data-ascii ", ShellQuote(bytes));
  if (remaining > wanted) absl::StrAppend(&argument, " [", remaining, " bytes, cut]");
  return argument;
}

}  // namespace

std::string CurlLoggingScribe::PastableCommand(const zarnokapis_client::HttpRequest& request) {
  std::string text = absl::StrCat("=============BEGIN PASTABLE CURL REQUEST===========\n",
                                  "curl ", "-X ", ShellQuote(request.http_method()), " ");
  if (request.transport()->options().ssl_verification_disabled()) text += "-k ";
  for (const auto& [name, value] : request.headers()) {
    const std::string shown = IsSecretHeader(name) ? std::string(kRedactedText) : value;
    absl::StrAppend(&text, "--header ", ShellQuote(absl::StrCat(name, ": ", shown)), " ");
  }
  absl::StrAppend(&text, ShellQuote(RedactUrlQueryValues(request.url())), " ");
  if (zarnokapis_client::DataReader* reader = request.content_reader()) {
    text += BodyArgument(reader);
  }
  text += "\n============= END PASTABLE CURL REQUEST ===========";
  return text;
}

void CurlLoggingScribe::AboutToSendRequest(const zarnokapis_client::HttpRequest* request) {
  if (!enabled_.load()) return;
  OMBREL_LOG(INFO) << PastableCommand(*request);
}

}  // namespace ombrel
