// The fake service: HTTP requests parsed into calls, calls routed to the model under one lock,
// answers written back as the server's scripted responses.

#include "testing/fake_plenko_service/fake_plenko_service.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/strings/strip.h"

namespace ombrel::testing {
namespace {

constexpr char kServicePath[] = "/plenko/v2internal/";
constexpr char kUploadPath[] = "/upload/plenko/v2internal/files";
constexpr char kBatchPath[] = "/batch/plenko/v2internal";
constexpr char kUploadBatchPath[] = "/upload/plenko";
constexpr char kBatchBoundary[] = "fake_batch_boundary";
constexpr char kCrlf[] = "\r\n";

std::string EtagOf(const FakeItem& item) { return "\"v" + std::to_string(item.version) + "\""; }

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i)
    absl::StrAppend(&hex, absl::Hex(digest[i], absl::kZeroPad2));
  return hex;
}

// A whole decimal number, refusing signs, spaces and trailing text.
std::optional<int64_t> ParseCount(const std::string& text) {
  if (text.empty() || !absl::ascii_isdigit(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::string PercentDecode(absl::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() && absl::ascii_isxdigit(text[i + 1]) &&
        absl::ascii_isxdigit(text[i + 2]) && absl::SimpleHexAtoi(text.substr(i + 1, 2), &value)) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// Splits "path?query" into the decoded path and parameters of `call`.
void ParseTarget(absl::string_view target, FakeCall& call) {
  const size_t question = target.find('?');
  call.path = PercentDecode(target.substr(0, question));
  if (question == absl::string_view::npos) return;
  for (absl::string_view pair :
       absl::StrSplit(target.substr(question + 1), '&', absl::SkipEmpty())) {
    std::pair<absl::string_view, absl::string_view> split =
        absl::StrSplit(pair, absl::MaxSplits('=', 1));
    call.params.emplace(PercentDecode(split.first), PercentDecode(split.second));
  }
}

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::optional<Json::Value> ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return value;
}

FakeReply JsonReply(int status, const Json::Value& value) {
  return {status, {{"Content-Type", "application/json; charset=UTF-8"}}, JsonText(value)};
}

FakeReply ErrorReply(int status, const std::string& message) {
  Json::Value error;
  error["error"]["code"] = status;
  error["error"]["message"] = message;
  error["error"]["errors"][0]["message"] = message;
  return JsonReply(status, error);
}

Json::Value WorkspaceJson(const FakeWorkspace& workspace) {
  Json::Value json;
  json["kind"] = "plenko#workspace";
  json["id"] = workspace.id;
  json["title"] = workspace.title;
  json["state"] = workspace.state;
  return json;
}

Json::Value RevisionJson(const FakeItem& item) {
  Json::Value revision;
  revision["kind"] = "plenko#revision";
  revision["id"] = "rev" + std::to_string(item.version);
  revision["mimeType"] = item.mime_type;
  revision["fileSize"] = std::to_string(item.content.size());
  revision["md5Checksum"] = Md5Hex(item.content);
  return revision;
}

Json::Value FileJson(const FakeItem& item) {
  Json::Value file;
  file["kind"] = "plenko#file";
  file["id"] = item.id;
  file["title"] = item.title;
  file["mimeType"] = item.mime_type;
  file["labels"]["trashed"] = item.trashed;
  file["version"] = std::to_string(item.version);
  file["etag"] = EtagOf(item);
  // The account owns every item and may do anything with it.
  file["ownedByMe"] = true;
  file["editable"] = true;
  for (const char* capability :
       {"canAddChildren", "canCopy", "canDelete", "canDeleteChildren", "canDownload", "canEdit",
        "canListChildren", "canModifyContent", "canRemoveChildren", "canRename", "canShare",
        "canTrash", "canTrashChildren", "canUntrash"}) {
    file["capabilities"][capability] = true;
  }
  file["parents"] = Json::Value(Json::arrayValue);
  for (const std::string& parent : item.parents) {
    Json::Value reference;
    reference["id"] = parent;
    file["parents"].append(reference);
  }
  if (item.mime_type != kFakeFolderMimeType) {
    file["fileSize"] = std::to_string(item.content.size());
    file["md5Checksum"] = Md5Hex(item.content);
    file["headRevisionId"] = "rev" + std::to_string(item.version);
  }
  return file;
}

// The parts of a multipart body, each with its headers (names in lower case) and bytes.
struct BodyPart {
  std::map<std::string, std::string> headers;
  std::string body;
};

std::optional<std::string> BoundaryOf(const std::string& content_type) {
  const size_t marker = content_type.find("boundary=");
  if (marker == std::string::npos) return std::nullopt;
  std::string boundary = content_type.substr(marker + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  return std::string(absl::StripSuffix(absl::StripPrefix(boundary, "\""), "\""));
}

// Reads "Name: value" lines up to the blank line at `position`; moves `position` past it.
std::map<std::string, std::string> ReadHeaders(const std::string& text, size_t& position) {
  std::map<std::string, std::string> headers;
  while (position < text.size()) {
    const size_t end = text.find(kCrlf, position);
    if (end == std::string::npos || end == position) {
      position = end == std::string::npos ? text.size() : end + 2;
      break;
    }
    const std::string line = text.substr(position, end - position);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      headers[absl::AsciiStrToLower(line.substr(0, colon))] =
          std::string(absl::StripAsciiWhitespace(line.substr(colon + 1)));
    }
    position = end + 2;
  }
  return headers;
}

std::optional<std::vector<BodyPart>> SplitMultipart(const std::string& body,
                                                    const std::string& content_type) {
  std::optional<std::string> boundary = BoundaryOf(content_type);
  if (!boundary) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  size_t position = body.find(delimiter);
  if (position == std::string::npos) return std::nullopt;
  std::vector<BodyPart> parts;
  while (true) {
    position += delimiter.size();
    if (body.compare(position, 2, "--") == 0) return parts;
    if (body.compare(position, 2, kCrlf) != 0) return std::nullopt;
    position += 2;
    // The line break before a delimiter belongs to it, but batch senders may leave it out.
    const size_t next = body.find(delimiter, position);
    if (next == std::string::npos) return std::nullopt;
    BodyPart part;
    const std::string text(
        absl::StripSuffix(absl::string_view(body).substr(position, next - position), kCrlf));
    size_t inner = 0;
    part.headers = ReadHeaders(text, inner);
    part.body = text.substr(std::min(inner, text.size()));
    parts.push_back(std::move(part));
    position = next;
  }
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 308:
      return "Resume Incomplete";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Status";
  }
}

// Parses "bytes=first-last" (last optional) into the inclusive first and last byte.
std::optional<std::pair<int64_t, int64_t>> ParseRange(const std::string& header) {
  if (!absl::StartsWith(header, "bytes=")) return std::nullopt;
  std::pair<std::string, std::string> bounds =
      absl::StrSplit(header.substr(6), absl::MaxSplits('-', 1));
  std::optional<int64_t> first = ParseCount(bounds.first);
  if (!first) return std::nullopt;
  if (bounds.second.empty()) return std::make_pair(*first, INT64_MAX);
  std::optional<int64_t> last = ParseCount(bounds.second);
  if (!last || *last < *first) return std::nullopt;
  return std::make_pair(*first, *last);
}

// A list answer without items or further pages.
FakeReply EmptyList(const char* kind) {
  Json::Value list;
  list["kind"] = kind;
  list["items"] = Json::Value(Json::arrayValue);
  return JsonReply(200, list);
}

}  // namespace

std::string FakeCall::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string FakeCall::Header(const std::string& lower_case_name) const {
  auto it = headers.find(lower_case_name);
  return it == headers.end() ? std::string() : it->second;
}

FakePlenkoService::FakePlenkoService(const std::string& directory, std::string access_token)
    : access_token_(std::move(access_token)), server_(directory) {
  FakeItem root;
  root.id = root_id_;
  root.title = "My Plenko";
  root.mime_type = kFakeFolderMimeType;
  {
    absl::MutexLock lock(&mutex_);
    items_[root_id_] = root;
  }
  server_.SetHandler([this](const RecordedRequest& request) { return Serve(request); });
}

FakePlenkoService::~FakePlenkoService() { server_.SetHandler(nullptr); }

std::string FakePlenkoService::RootUrl() const { return server_.Url("/"); }

std::string FakePlenkoService::PutItem(FakeItem item) {
  absl::MutexLock lock(&mutex_);
  return Commit(std::move(item));
}

std::string FakePlenkoService::PutWorkspace(FakeWorkspace workspace) {
  absl::MutexLock lock(&mutex_);
  if (workspace.id.empty()) workspace.id = "ws-" + std::to_string(next_id_++);
  const std::string id = workspace.id;
  workspaces_[id] = std::move(workspace);
  return id;
}

std::optional<FakeWorkspace> FakePlenkoService::GetWorkspace(const std::string& id) const {
  absl::MutexLock lock(&mutex_);
  auto it = workspaces_.find(id);
  if (it == workspaces_.end()) return std::nullopt;
  return it->second;
}

std::optional<FakeItem> FakePlenkoService::GetItem(const std::string& id) const {
  absl::MutexLock lock(&mutex_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeItem> FakePlenkoService::Items() const {
  absl::MutexLock lock(&mutex_);
  std::vector<FakeItem> items;
  for (const auto& [id, item] : items_) items.push_back(item);
  return items;
}

int64_t FakePlenkoService::largest_change_id() const {
  absl::MutexLock lock(&mutex_);
  return static_cast<int64_t>(changes_.size());
}

std::optional<Json::Value> FakePlenkoService::GetApproval(const std::string& item_id,
                                                         const std::string& approval_id) const {
  absl::MutexLock lock(&mutex_);
  return approvals_.Get(item_id, approval_id);
}

std::optional<int64_t> FakePlenkoService::SessionOffset(const std::string& upload_id) const {
  absl::MutexLock lock(&mutex_);
  auto it = sessions_.find(upload_id);
  if (it == sessions_.end()) return std::nullopt;
  return static_cast<int64_t>(it->second.received.size());
}

void FakePlenkoService::InjectFault(const std::string& path_pattern, Fault fault) {
  absl::MutexLock lock(&mutex_);
  faults_.push_back({std::regex(path_pattern), std::move(fault)});
}

std::optional<Fault> FakePlenkoService::TakeFault(const std::string& path) {
  absl::MutexLock lock(&mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!std::regex_search(path, it->pattern)) continue;
    Fault fault = it->fault;
    if (--it->fault.count <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

ScriptedResponse FakePlenkoService::Serve(const RecordedRequest& request) {
  FakeCall call;
  call.method = request.method;
  ParseTarget(request.target, call);
  for (const auto& [name, value] : request.headers)
    call.headers[absl::AsciiStrToLower(name)] = value;
  call.body = request.body;
  std::optional<Fault> fault = TakeFault(call.path);
  if (fault && fault->kind == FaultKind::kStatus) return Respond(fault->status, fault->body);
  if (fault && fault->kind == FaultKind::kIgnoreRange) call.headers.erase("range");
  ScriptedResponse response;
  FakeReply reply = Dispatch(call);
  response.status = reply.status;
  response.headers = std::move(reply.headers);
  response.body = std::move(reply.body);
  if (fault && fault->kind == FaultKind::kDelay) response.delay = fault->delay;
  if (fault && fault->kind == FaultKind::kDropConnection) {
    // The head goes out, then the connection closes before the first body byte.
    if (response.body.empty()) response.body = " ";
    response.close_after_bytes = 0;
  }
  return response;
}

FakeReply FakePlenkoService::Dispatch(const FakeCall& call) {
  if (absl::StripSuffix(call.path, "/") == kBatchPath) {
    return call.method == "POST" ? Batch(call, /*upload=*/false) : ErrorReply(404, "Unknown path");
  }
  if (call.path == kUploadBatchPath && call.method == "PUT" &&
      call.Header("x-zarn-upload-protocol") == "batch") {
    return Batch(call, /*upload=*/true);
  }
  if (call.Header("authorization") != "Bearer " + access_token_) {
    return ErrorReply(401, "Invalid Credentials");
  }
  absl::MutexLock lock(&mutex_);
  return Route(call);
}

FakeReply FakePlenkoService::Route(const FakeCall& call) {
  absl::string_view path = call.path;
  if (absl::ConsumePrefix(&path, kUploadPath)) return RouteUpload(call, std::string(path));
  if (!absl::ConsumePrefix(&path, kServicePath)) return ErrorReply(404, "Unknown path");
  if (path == "about" && call.method == "GET") return About();
  if (path == "changes" && call.method == "GET") return Changes(call);
  if (path == "files" && call.method == "GET") return List(call);
  if (path == "files/generateIds" && call.method == "GET") return GenerateIds(call);
  // The account is a member of no shared store, under either generation's name.
  if (path == "plenkos" && call.method == "GET") return EmptyList("plenko#plenkoList");
  if (path == "teamplenkos" && call.method == "GET") return EmptyList("plenko#teamPlenkoList");
  if (path == "files" && call.method == "POST") {
    FakeItem item;
    if (!ApplyMetadata(call.body, item)) return ErrorReply(400, "Invalid JSON body");
    if (item.parents.empty()) item.parents.push_back(root_id_);
    return Store(std::move(item), 200);
  }
  if (absl::ConsumePrefix(&path, "files/")) return RouteFiles(call, std::string(path));
  if (path == "workspaces" || absl::ConsumePrefix(&path, "workspaces/")) {
    return RouteWorkspaces(call, path == "workspaces" ? "" : std::string(path));
  }
  return ErrorReply(404, "Unknown path");
}

FakeReply FakePlenkoService::RouteWorkspaces(const FakeCall& call, const std::string& id) {
  if (id.empty() && call.method == "GET") return ListWorkspaces(call);
  std::optional<Json::Value> body = ParseJson(call.body);
  const auto text = [&body](const char* key, std::string& out) {
    if (body && (*body)[key].isString()) out = (*body)[key].asString();
  };
  if (id.empty() && call.method == "POST") {
    if (!body || !body->isObject()) return ErrorReply(400, "Invalid JSON body");
    FakeWorkspace workspace;
    workspace.id = "ws-" + std::to_string(next_id_++);
    text("title", workspace.title);
    workspaces_[workspace.id] = workspace;
    return JsonReply(200, WorkspaceJson(workspace));
  }
  auto found = workspaces_.find(id);
  if (found == workspaces_.end()) return ErrorReply(404, "Workspace not found: " + id);
  if (call.method == "GET") return JsonReply(200, WorkspaceJson(found->second));
  if (call.method == "DELETE") {
    workspaces_.erase(found);
    return {204, {}, ""};
  }
  if (call.method == "PUT") {
    if (!body || !body->isObject()) return ErrorReply(400, "Invalid JSON body");
    text("title", found->second.title);
    text("state", found->second.state);
    return JsonReply(200, WorkspaceJson(found->second));
  }
  return ErrorReply(404, "Unknown path");
}

FakeReply FakePlenkoService::ListWorkspaces(const FakeCall& call) {
  const int64_t start =
      call.Param("pageToken").empty() ? 0 : ParseCount(call.Param("pageToken")).value_or(-1);
  if (start < 0) return ErrorReply(400, "Invalid page token");
  const int64_t page = std::max<int64_t>(ParseCount(call.Param("maxResults")).value_or(100), 1);
  Json::Value list;
  list["kind"] = "plenko#workspaceList";
  list["items"] = Json::Value(Json::arrayValue);
  int64_t index = 0;
  for (const auto& [id, workspace] : workspaces_) {
    if (index >= start && index < start + page) list["items"].append(WorkspaceJson(workspace));
    ++index;
  }
  if (start + page < index) list["nextPageToken"] = std::to_string(start + page);
  return JsonReply(200, list);
}

FakeReply FakePlenkoService::RouteFiles(const FakeCall& call, const std::string& rest) {
  const std::vector<std::string> segments = absl::StrSplit(rest, '/');
  auto found = items_.find(ResolveAlias(segments[0]));
  if (found == items_.end()) return ErrorReply(404, "File not found: " + segments[0]);
  FakeItem item = found->second;
  const std::string action = segments.size() > 1 ? segments[1] : "";
  if (action == "approvals") {
    const FakeJsonAnswer answer =
        approvals_.Serve(call.method, item.id, {segments.begin() + 2, segments.end()}, call.body,
                         call.Param("pageToken"));
    if (answer.status != 200) return ErrorReply(answer.status, answer.error);
    return JsonReply(200, answer.body);
  }
  if (action.empty() && call.method == "GET") {
    if (call.Param("alt") == "media") return Download(call, item);
    return JsonReply(200, FileJson(item));
  }
  const std::string if_match = call.Header("if-match");
  if (call.method != "GET" && !if_match.empty() && if_match != EtagOf(item)) {
    return ErrorReply(412, "Precondition Failed");
  }
  if (action.empty() && call.method == "DELETE") {
    items_.erase(found);
    changes_.push_back({static_cast<int64_t>(changes_.size()) + 1, item.id, true});
    return {204, {}, ""};
  }
  if (action.empty() && (call.method == "PUT" || call.method == "PATCH")) {
    if (!call.body.empty() && !ApplyMetadata(call.body, item))
      return ErrorReply(400, "Invalid JSON body");
    for (absl::string_view parent :
         absl::StrSplit(call.Param("removeParents"), ',', absl::SkipEmpty())) {
      std::erase(item.parents, ResolveAlias(parent));
    }
    for (absl::string_view parent :
         absl::StrSplit(call.Param("addParents"), ',', absl::SkipEmpty())) {
      item.parents.push_back(ResolveAlias(parent));
    }
    return Store(std::move(item), 200);
  }
  if ((action == "trash" || action == "untrash") && call.method == "POST") {
    item.trashed = action == "trash";
    return Store(std::move(item), 200);
  }
  if (action == "copy" && call.method == "POST") {
    item.id.clear();
    if (!call.body.empty() && !ApplyMetadata(call.body, item))
      return ErrorReply(400, "Invalid JSON body");
    return Store(std::move(item), 200);
  }
  if (action == "revisions" && call.method == "GET" && segments.size() == 2) {
    Json::Value list;
    list["kind"] = "plenko#revisionList";
    list["items"].append(RevisionJson(item));
    return JsonReply(200, list);
  }
  if (action == "revisions" && call.method == "GET" && segments.size() == 3) {
    if (segments[2] != "rev" + std::to_string(item.version)) {
      return ErrorReply(404, "Revision not found: " + segments[2]);
    }
    return JsonReply(200, RevisionJson(item));
  }
  return ErrorReply(404, "Unknown path");
}

FakeReply FakePlenkoService::RouteUpload(const FakeCall& call, const std::string& rest) {
  const std::string item_id = ResolveAlias(absl::StripPrefix(rest, "/"));
  const std::string type = call.Param("uploadType");
  if (type == "resumable" && !call.Param("upload_id").empty()) return ResumablePut(call);
  if (type == "resumable") return ResumableStart(call, item_id);
  FakeItem item;
  if (!item_id.empty()) {
    auto found = items_.find(item_id);
    if (found == items_.end()) return ErrorReply(404, "File not found: " + item_id);
    item = found->second;
  } else {
    item.parents.push_back(root_id_);
  }
  if (type == "media") {
    item.content = call.body;
    if (!call.Header("content-type").empty()) item.mime_type = call.Header("content-type");
    return Store(std::move(item), 200);
  }
  if (type != "multipart") return ErrorReply(400, "Unknown upload type");
  // A lone content upload goes out as the media itself, without a metadata part.
  if (!absl::StartsWith(call.Header("content-type"), "multipart/")) {
    item.content = call.body;
    return Store(std::move(item), 200);
  }
  std::optional<std::vector<BodyPart>> parts =
      SplitMultipart(call.body, call.Header("content-type"));
  // An empty metadata part leaves the metadata as it is.
  if (!parts || parts->size() != 2 ||
      (!(*parts)[0].body.empty() && !ApplyMetadata((*parts)[0].body, item))) {
    return ErrorReply(400, "Malformed multipart body");
  }
  item.content = (*parts)[1].body;
  return Store(std::move(item), 200);
}

FakeReply FakePlenkoService::ResumableStart(const FakeCall& call, const std::string& item_id) {
  if (!item_id.empty() && !items_.contains(item_id))
    return ErrorReply(404, "File not found: " + item_id);
  Session session{item_id, call.body, call.Header("x-upload-content-type"), ""};
  if (item_id.empty() && !call.body.empty()) {
    FakeItem probe;
    if (!ApplyMetadata(call.body, probe)) return ErrorReply(400, "Invalid JSON body");
  }
  const std::string upload_id = "upload-" + NewId();
  sessions_[upload_id] = std::move(session);
  const std::string location = absl::StrCat(server_.Url(kUploadPath), item_id.empty() ? "" : "/",
                                            item_id, "?uploadType=resumable&upload_id=", upload_id);
  return {200, {{"Location", location}}, ""};
}

FakeReply FakePlenkoService::ResumablePut(const FakeCall& call) {
  auto found = sessions_.find(call.Param("upload_id"));
  if (found == sessions_.end()) return ErrorReply(404, "No such upload session");
  Session& session = found->second;
  // "bytes */*" or "bytes */total" probes; "bytes first-last/total" sends; none sends everything.
  const std::string range = call.Header("content-range");
  std::optional<int64_t> first = 0;
  // The upload's length; an unknown one ("*") is the largest offset, which no upload reaches.
  constexpr int64_t kUnknownTotal = std::numeric_limits<int64_t>::max();
  int64_t total = static_cast<int64_t>(call.body.size());
  if (!range.empty()) {
    absl::string_view rest = range;
    if (!absl::ConsumePrefix(&rest, "bytes ")) return ErrorReply(400, "Malformed Content-Range");
    std::pair<std::string, std::string> parts = absl::StrSplit(rest, absl::MaxSplits('/', 1));
    std::optional<int64_t> stated = parts.second == "*" ? std::nullopt : ParseCount(parts.second);
    if (parts.second != "*" && !stated) return ErrorReply(400, "Malformed Content-Range");
    total = stated ? *stated : kUnknownTotal;
    first = std::nullopt;
    if (parts.first != "*") {
      std::optional<std::pair<int64_t, int64_t>> bounds = ParseRange("bytes=" + parts.first);
      if (!bounds) return ErrorReply(400, "Malformed Content-Range");
      first = bounds->first;
    }
  }
  if (first) {
    if (*first > static_cast<int64_t>(session.received.size())) {
      return ErrorReply(400, "Content starts past the received bytes");
    }
    const int64_t end = *first + static_cast<int64_t>(call.body.size());
    if (end > total) {
      return ErrorReply(400, "Content runs past the upload's length");
    }
    session.received.resize(*first);
    session.received += call.body;
  }
  const int64_t received = static_cast<int64_t>(session.received.size());
  if (received < total) {
    FakeReply incomplete{308, {}, ""};
    if (received > 0)
      incomplete.headers.emplace_back("Range", absl::StrCat("bytes=0-", received - 1));
    return incomplete;
  }
  if (received > total) return ErrorReply(400, "More bytes than the upload's length");
  FakeItem item;
  if (!session.item_id.empty()) {
    auto existing = items_.find(session.item_id);
    if (existing == items_.end()) return ErrorReply(404, "File not found: " + session.item_id);
    item = existing->second;
  } else {
    item.parents.push_back(root_id_);
    if (!session.metadata.empty()) ApplyMetadata(session.metadata, item);
  }
  if (!session.mime_type.empty()) item.mime_type = session.mime_type;
  item.content = session.received;
  const int status = session.item_id.empty() ? 201 : 200;
  sessions_.erase(found);
  return Store(std::move(item), status);
}

FakeReply FakePlenkoService::Download(const FakeCall& call, const FakeItem& item) {
  const int64_t size = static_cast<int64_t>(item.content.size());
  const std::string range = call.Header("range");
  if (range.empty()) return {200, {{"Content-Type", item.mime_type}}, item.content};
  std::optional<std::pair<int64_t, int64_t>> bounds = ParseRange(range);
  if (!bounds) return ErrorReply(400, "Malformed Range");
  if (bounds->first >= size) {
    return {416, {{"Content-Range", absl::StrCat("bytes */", size)}}, ""};
  }
  const int64_t last = std::min(bounds->second, size - 1);
  return {206,
          {{"Content-Type", item.mime_type},
           {"Content-Range", absl::StrCat("bytes ", bounds->first, "-", last, "/", size)}},
          item.content.substr(bounds->first, last - bounds->first + 1)};
}

FakeReply FakePlenkoService::List(const FakeCall& call) {
  // Understands the clauses "'<id>' in parents" and "trashed = false"; other text is ignored.
  const std::string q = call.Param("q");
  std::optional<std::string> parent;
  const size_t in_parents = q.find("' in parents");
  if (in_parents != std::string::npos) {
    const size_t open = q.rfind('\'', in_parents - 1);
    if (open != std::string::npos) parent = ResolveAlias(q.substr(open + 1, in_parents - open - 1));
  }
  const bool untrashed_only =
      absl::StrContains(absl::StrReplaceAll(q, {{" ", ""}}), "trashed=false");
  std::vector<const FakeItem*> matches;
  for (const auto& [id, item] : items_) {
    if (id == root_id_) continue;
    if (parent &&
        std::find(item.parents.begin(), item.parents.end(), *parent) == item.parents.end())
      continue;
    if (untrashed_only && item.trashed) continue;
    matches.push_back(&item);
  }
  const int64_t start =
      call.Param("pageToken").empty() ? 0 : ParseCount(call.Param("pageToken")).value_or(-1);
  if (start < 0) return ErrorReply(400, "Invalid page token");
  const int64_t page = ParseCount(call.Param("maxResults")).value_or(100);
  Json::Value list;
  list["kind"] = "plenko#fileList";
  list["items"] = Json::Value(Json::arrayValue);
  const int64_t end = std::min<int64_t>(matches.size(), start + std::max<int64_t>(page, 1));
  for (int64_t i = start; i < end; ++i) list["items"].append(FileJson(*matches[i]));
  if (end < static_cast<int64_t>(matches.size())) list["nextPageToken"] = std::to_string(end);
  return JsonReply(200, list);
}

FakeReply FakePlenkoService::Changes(const FakeCall& call) {
  // A page token is the id of the first change of its page.
  const std::string token = call.Param("pageToken");
  const std::optional<int64_t> start =
      ParseCount(token.empty() ? call.Param("startChangeId") : token);
  if (!start && !(token.empty() && call.Param("startChangeId").empty())) {
    return ErrorReply(400, "Invalid start change id or page token");
  }
  const int64_t page = std::max<int64_t>(ParseCount(call.Param("maxResults")).value_or(100), 1);
  const bool include_deleted = call.Param("includeDeleted") != "false";
  Json::Value list;
  list["kind"] = "plenko#changeList";
  list["largestChangeId"] = std::to_string(changes_.size());
  list["items"] = Json::Value(Json::arrayValue);
  int64_t listed = 0;
  for (int64_t id = std::max<int64_t>(start.value_or(1), 1);
       id <= static_cast<int64_t>(changes_.size()); ++id) {
    if (listed == page) {
      list["nextPageToken"] = std::to_string(id);
      break;
    }
    const Change& change = changes_[id - 1];
    auto item = items_.find(change.file_id);
    const bool deleted = change.deleted || item == items_.end();
    if (deleted && !include_deleted) continue;
    Json::Value entry;
    entry["kind"] = "plenko#change";
    entry["id"] = std::to_string(change.id);
    entry["fileId"] = change.file_id;
    entry["deleted"] = deleted;
    if (!deleted) entry["file"] = FileJson(item->second);
    list["items"].append(entry);
    ++listed;
  }
  return JsonReply(200, list);
}

FakeReply FakePlenkoService::About() {
  Json::Value about;
  about["kind"] = "plenko#about";
  about["rootFolderId"] = root_id_;
  about["largestChangeId"] = std::to_string(changes_.size());
  about["name"] = "Fake User";
  int64_t used = 0;
  for (const auto& [id, item] : items_) used += static_cast<int64_t>(item.content.size());
  about["quotaBytesUsed"] = std::to_string(used);
  about["quotaBytesTotal"] = std::to_string(int64_t{1} << 40);
  return JsonReply(200, about);
}

FakeReply FakePlenkoService::GenerateIds(const FakeCall& call) {
  const int64_t count =
      std::clamp<int64_t>(ParseCount(call.Param("maxResults")).value_or(10), 1, 1000);
  Json::Value ids;
  ids["kind"] = "plenko#generatedIds";
  ids["ids"] = Json::Value(Json::arrayValue);
  for (int64_t i = 0; i < count; ++i) ids["ids"].append(NewId());
  return JsonReply(200, ids);
}

bool FakePlenkoService::ApplyMetadata(const std::string& json, FakeItem& item) const {
  std::optional<Json::Value> value = ParseJson(json);
  if (!value || !value->isObject()) return false;
  auto text = [&](const char* key, std::string& out) {
    if ((*value)[key].isString()) out = (*value)[key].asString();
  };
  if (item.id.empty()) text("id", item.id);
  text("title", item.title);
  text("mimeType", item.mime_type);
  const Json::Value& parents = (*value)["parents"];
  if (parents.isArray()) {
    item.parents.clear();
    for (const Json::Value& parent : parents) {
      if (parent.isObject() && parent["id"].isString())
        item.parents.push_back(parent["id"].asString());
    }
  }
  const Json::Value& labels = (*value)["labels"];
  if (labels.isObject() && labels["trashed"].isBool()) item.trashed = labels["trashed"].asBool();
  return true;
}

FakeReply FakePlenkoService::Store(FakeItem item, int status) {
  const std::string id = Commit(std::move(item));
  return JsonReply(status, FileJson(items_.at(id)));
}

std::string FakePlenkoService::ResolveAlias(absl::string_view id) const {
  return id == kRootAlias ? root_id_ : std::string(id);
}

std::string FakePlenkoService::Commit(FakeItem item) {
  if (item.id.empty()) item.id = NewId();
  for (std::string& parent : item.parents) parent = ResolveAlias(parent);
  auto existing = items_.find(item.id);
  item.version = existing == items_.end() ? 1 : existing->second.version + 1;
  changes_.push_back({static_cast<int64_t>(changes_.size()) + 1, item.id, false});
  const std::string id = item.id;
  items_[id] = std::move(item);
  return id;
}

std::string FakePlenkoService::NewId() { return "fake-id-" + std::to_string(next_id_++); }

// A batch is answered part by part, in order, each part through `Dispatch` with the batch's
// credential when it carries none of its own: always one answer per part.
FakeReply FakePlenkoService::Batch(const FakeCall& call, bool upload) {
  std::optional<std::vector<BodyPart>> parts =
      SplitMultipart(call.body, call.Header("content-type"));
  if (!parts) return ErrorReply(400, "Malformed batch body");
  std::vector<FakeReply> replies;
  for (const BodyPart& part : *parts) {
    std::optional<FakeCall> inner = ParseBatchPart(part.body, call);
    if (inner && upload) inner = UnwrapUploadPart(std::move(*inner));
    replies.push_back(inner ? AnswerBatchPart(*inner) : ErrorReply(400, "Malformed batch part"));
  }
  return BatchAnswer(replies);
}

// A part of an upload batch carries a "multipart/related" document of JSON metadata and media. An
// upload keeps that document as its body; any other request gets the metadata as its body.
std::optional<FakeCall> FakePlenkoService::UnwrapUploadPart(FakeCall inner) {
  std::optional<std::vector<BodyPart>> related =
      SplitMultipart(inner.body, inner.Header("content-type"));
  if (!related || related->size() != 2) return std::nullopt;
  if (!absl::StartsWith(inner.path, kUploadPath)) {
    inner.body = (*related)[0].body;
    inner.headers["content-type"] = "application/json";
  }
  return inner;
}

std::optional<FakeCall> FakePlenkoService::ParseBatchPart(const std::string& text,
                                                          const FakeCall& batch) const {
  const size_t line_end = text.find(kCrlf);
  if (line_end == std::string::npos) return std::nullopt;
  const std::vector<std::string> request_line = absl::StrSplit(text.substr(0, line_end), ' ');
  if (request_line.size() != 3) return std::nullopt;
  FakeCall inner;
  size_t position = line_end + 2;
  inner.method = request_line[0];
  absl::string_view target = request_line[1];
  if (absl::ConsumePrefix(&target, "https://"))
    target.remove_prefix(std::min(target.find('/'), target.size()));
  ParseTarget(absl::StartsWith(target, "/") ? std::string(target) : "/" + std::string(target),
              inner);
  inner.headers = ReadHeaders(text, position);
  inner.body = text.substr(std::min(position, text.size()));
  if (inner.Header("authorization").empty())
    inner.headers["authorization"] = batch.Header("authorization");
  return inner;
}

FakeReply FakePlenkoService::AnswerBatchPart(const FakeCall& inner) {
  std::optional<Fault> fault = TakeFault(inner.path);
  if (fault && fault->kind == FaultKind::kStatus) return {fault->status, {}, fault->body};
  return Dispatch(inner);
}

FakeReply FakePlenkoService::BatchAnswer(const std::vector<FakeReply>& replies) {
  std::string body;
  for (const FakeReply& reply : replies) {
    absl::StrAppend(&body, "--", kBatchBoundary, kCrlf, "Content-Type: application/http", kCrlf,
                    kCrlf, "HTTP/1.1 ", reply.status, " ", ReasonPhrase(reply.status), kCrlf);
    for (const auto& [name, value] : reply.headers)
      absl::StrAppend(&body, name, ": ", value, kCrlf);
    absl::StrAppend(&body, "Content-Length: ", reply.body.size(), kCrlf, kCrlf, reply.body, kCrlf);
  }
  absl::StrAppend(&body, "--", kBatchBoundary, "--", kCrlf);
  return {
      200, {{"Content-Type", absl::StrCat("multipart/mixed; boundary=", kBatchBoundary)}}, body};
}

}  // namespace ombrel::testing
