// The scripted HTTPS server over cpp-httplib's SSLServer.

#include "testing/https_server/loopback_https_server.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "absl/strings/match.h"

namespace ombrel::testing {
namespace {

constexpr char kDefaultContentType[] = "application/octet-stream";

// Pieces in which generated and stalled bodies are written.
constexpr size_t kWritePiece = 65536;

std::string ContentTypeOf(const ScriptedResponse& scripted) {
  for (const auto& [name, value] : scripted.headers) {
    if (absl::EqualsIgnoreCase(name, "Content-Type")) return value;
  }
  return kDefaultContentType;
}

// Byte `offset` of a generated body; also used for the bytes of a scripted body.
char BodyByte(const ScriptedResponse& scripted, size_t offset) {
  if (scripted.generated_body_size >= 0) return static_cast<char>(offset % 251);
  return scripted.body[offset];
}

size_t BodySize(const ScriptedResponse& scripted) {
  return scripted.generated_body_size >= 0 ? static_cast<size_t>(scripted.generated_body_size)
                                           : scripted.body.size();
}

// Writes the body bytes [offset, offset + length) into `sink`.
bool WriteBodyPiece(const ScriptedResponse& scripted, size_t offset, size_t length,
                    httplib::DataSink& sink) {
  if (scripted.generated_body_size < 0) return sink.write(scripted.body.data() + offset, length);
  std::string piece(length, '\0');
  for (size_t i = 0; i < length; ++i) piece[i] = BodyByte(scripted, offset + i);
  return sink.write(piece.data(), piece.size());
}

}  // namespace

ScriptedResponse Respond(int status, std::string body,
                         std::vector<std::pair<std::string, std::string>> headers) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

std::string RecordedRequest::Head() const {
  std::string head = method + " " + target + " " + version + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

int RecordedRequest::HeaderCount(const std::string& name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& header) {
    return absl::EqualsIgnoreCase(header.first, name);
  }));
}

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (absl::EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

LoopbackHttpsServer::LoopbackHttpsServer(const std::string& directory)
    : certificate_(MakeTestCertificate(directory)),
      server_(std::make_unique<httplib::SSLServer>(certificate_.certificate_path.c_str(),
                                                   certificate_.private_key_path.c_str())) {
  if (!server_->is_valid()) {
    std::fprintf(stderr, "LoopbackHttpsServer: TLS set-up failed\n");
    std::abort();
  }
  // Clients under test and benchmarks reuse one connection for many requests.
  server_->set_keep_alive_max_count(1000000);
  // Without it a small answer written in two pieces waits for the client's delayed ACK (~40 ms).
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "LoopbackHttpsServer: bind failed\n");
    std::abort();
  }
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that comes before the listening loop has started would be lost and the loop would
  // never end; a server is handed out only once it runs.
  while (!server_->is_running()) std::this_thread::yield();
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  ReleaseStalls();
  server_->stop();
  listener_.join();
}

void LoopbackHttpsServer::Script(const std::string& path, ScriptedResponse response) {
  absl::MutexLock lock(&mutex_);
  scripts_[path] = std::move(response);
}

void LoopbackHttpsServer::ReleaseStalls() {
  absl::MutexLock lock(&mutex_);
  released_ = true;
}

std::vector<RecordedRequest> LoopbackHttpsServer::Requests() const {
  absl::MutexLock lock(&mutex_);
  return requests_;
}

std::string LoopbackHttpsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpsServer::SetHandler(Handler handler) {
  absl::MutexLock lock(&mutex_);
  handler_ = std::move(handler);
}

ScriptedResponse LoopbackHttpsServer::Lookup(const RecordedRequest& request) const {
  Handler handler;
  {
    absl::MutexLock lock(&mutex_);
    auto it = scripts_.find(request.path);
    if (it != scripts_.end()) return it->second;
    handler = handler_;
  }
  // Called outside the lock: a handler may take its time (or record requests of its own).
  if (handler) return handler(request);
  ScriptedResponse not_found;
  not_found.status = 404;
  return not_found;
}

void LoopbackHttpsServer::AwaitRelease() {
  absl::MutexLock lock(&mutex_);
  mutex_.Await(absl::Condition(&released_));
}

void LoopbackHttpsServer::Handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded{request.method, request.target, request.version, {}, request.body,
                           request.path};
  for (const auto& header : request.headers) recorded.headers.insert(header);
  {
    absl::MutexLock lock(&mutex_);
    requests_.push_back(recorded);
  }
  // Answers go out as scripted: a "Range" in the request must not make the server cut the body
  // (the request object is the server's own, handed to handlers as const).
  const_cast<httplib::Request&>(request).ranges.clear();
  auto scripted = std::make_shared<ScriptedResponse>(Lookup(recorded));
  if (scripted->delay > absl::ZeroDuration()) absl::SleepFor(scripted->delay);
  if (scripted->stall_before_answer) AwaitRelease();
  response.status = scripted->status;
  for (const auto& [name, value] : scripted->headers) {
    if (!absl::EqualsIgnoreCase(name, "Content-Type")) response.set_header(name, value);
  }
  const size_t size = BodySize(*scripted);
  const bool streamed = scripted->chunked || scripted->stall_after_bytes >= 0 ||
                        scripted->close_after_bytes >= 0 || scripted->generated_body_size >= 0;
  if (!streamed) {
    if (size > 0 || !scripted->headers.empty()) response.set_content(scripted->body, ContentTypeOf(*scripted));
    return;
  }
  // The bytes to send before the next stall or drop, from `offset` on.
  auto next_stop = [scripted, size](size_t offset) {
    size_t stop = size;
    for (int64_t mark : {scripted->stall_after_bytes, scripted->close_after_bytes}) {
      if (mark >= 0 && static_cast<size_t>(mark) >= offset) stop = std::min(stop, static_cast<size_t>(mark));
    }
    return std::min(stop, offset + std::min(kWritePiece, scripted->chunk_size));
  };
  auto provide = [this, scripted, size, next_stop](size_t offset, httplib::DataSink& sink) {
    if (scripted->close_after_bytes >= 0 && offset >= static_cast<size_t>(scripted->close_after_bytes)) {
      return false;
    }
    if (scripted->stall_after_bytes >= 0 && offset == static_cast<size_t>(scripted->stall_after_bytes)) {
      AwaitRelease();
    }
    if (offset >= size) {
      sink.done();
      return true;
    }
    size_t end = next_stop(offset);
    if (end == offset) end = std::min(size, offset + scripted->chunk_size);
    return WriteBodyPiece(*scripted, offset, end - offset, sink);
  };
  if (scripted->chunked) {
    response.set_chunked_content_provider(ContentTypeOf(*scripted), provide);
    return;
  }
  response.set_content_provider(
      size, ContentTypeOf(*scripted),
      [provide](size_t offset, size_t /*length*/, httplib::DataSink& sink) {
        return provide(offset, sink);
      });
}

}  // namespace ombrel::testing
