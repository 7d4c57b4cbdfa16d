// A fake of the service's REST API v2 served over real HTTPS on 127.0.0.1, so that the cloud store
// and its HTTP stack are tested against the requests and answers they really exchange.
//
// The fake keeps a model of the account: items (ids, parents, titles, MIME types, trashed state,
// content with its MD5 and a version that every change bumps; the account owns every item and has
// every capability on it), a change log numbered from 1, and the open resumable upload sessions
// with the bytes each has received. It answers, below the service path "/plenko/v2internal/":
// "files" (list with `q`, `maxResults`, `pageToken`; create), "files/{id}" (get, "alt=media"
// downloads with an inclusive "Range", update, delete), "files/{id}/trash", "files/{id}/untrash",
// "files/{id}/copy", "files/{id}/revisions", "files/generateIds", "plenkos" and "teamplenkos"
// (empty: the account is in no shared store), "changes" (`startChangeId`, `maxResults`,
// `pageToken`, `includeDeleted`), "about", and an item's approvals below "files/{id}/approvals"
// (fake_approvals.h); "/upload/plenko/v2internal/files[/{id}]" with upload types "multipart",
// "media" and "resumable" (sessions probed with "Content-Range: bytes */*" and resumed from their
// offset); multipart/mixed batches on "/batch/plenko/v2internal"; and upload batches (a PUT of
// "/upload/plenko" marked "x-zarn-upload-protocol: batch"). An "If-Match" that is not the item's
// etag makes an update, delete, trash or copy answer 412. Every request must carry
// "Authorization: Bearer <token>"; one without it is answered 401.
//
// It also keeps the user's workspaces (id, title, state) and answers "workspaces" (list with
// `maxResults` and `pageToken`, in id order; create), "workspaces/{id}" (get, update of title and
// state, delete) and "files/{id}/revisions/{revisionId}" (an item's one revision, "rev<version>").
//
// Faults: `InjectFault` makes the next N requests whose path matches a regular expression answer a
// status, wait, lose their connection or ignore their "Range" header.
//
// Threading: every public method may be called from any thread while requests are served on the
// server's threads.

#ifndef TESTING_FAKE_PLENKO_SERVICE_FAKE_PLENKO_SERVICE_H_
#define TESTING_FAKE_PLENKO_SERVICE_FAKE_PLENKO_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "testing/fake_plenko_service/fake_approvals.h"
#include "testing/https_server/loopback_https_server.h"

namespace ombrel::testing {

inline constexpr char kFakeFolderMimeType[] = "application/vnd.zarnok-apps.folder";
// The name by which requests may refer to the root folder, whose own id is another.
inline constexpr char kRootAlias[] = "root";

struct FakeItem {
  std::string id;
  std::vector<std::string> parents;
  std::string title;
  std::string mime_type = "application/octet-stream";
  bool trashed = false;
  std::string content;
  int64_t version = 1;  // set by the fake: bumped on every change
};

struct FakeWorkspace {
  std::string id;
  std::string title;
  std::string state = "active";  // "active" or "archived"
};

enum class FaultKind {
  kStatus,          // answer `status` with `body`
  kDelay,           // wait `delay`, then answer as usual
  kDropConnection,  // send the head of the usual answer, then close the connection
  kIgnoreRange,     // answer a download 200 with the whole content, whatever "Range" asked
};

struct Fault {
  FaultKind kind = FaultKind::kStatus;
  int status = 500;
  std::string body;
  absl::Duration delay = absl::ZeroDuration();
  int count = 1;  // how many matching requests it applies to
};

// One request parsed for the fake: the outer HTTP request or a part of a batch.
struct FakeCall {
  std::string method;
  std::string path;  // decoded, without the query
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::map<std::string, std::string> headers;      // names in lower case
  std::string body;

  std::string Param(const std::string& name) const;
  std::string Header(const std::string& lower_case_name) const;
};

// One answer of the fake, before it is written to the wire.
struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class FakePlenkoService {
 public:
  // Starts the server with a certificate made in `directory` (which must exist), with a root
  // folder (its id is `root_id()`; "root" also names it wherever an id is read) and an empty change
  // log.
  explicit FakePlenkoService(const std::string& directory,
                             std::string access_token = "fake-access-token");
  ~FakePlenkoService();
  FakePlenkoService(const FakePlenkoService&) = delete;
  FakePlenkoService& operator=(const FakePlenkoService&) = delete;

  // "https://127.0.0.1:<port>/": the root the service, upload and batch paths are joined to.
  std::string RootUrl() const;
  const std::string& certificate_path() const { return server_.certificate_path(); }
  const std::string& access_token() const { return access_token_; }
  const std::string& root_id() const { return root_id_; }

  // Adds or replaces an item as the service would on a client's request: a missing id is made
  // up, the version bumped and a change logged. Returns the id.
  std::string PutItem(FakeItem item);
  std::optional<FakeItem> GetItem(const std::string& id) const;
  std::vector<FakeItem> Items() const;
  int64_t largest_change_id() const;
  // An approval of item `item_id` as the service holds it (nullopt when there is none).
  std::optional<Json::Value> GetApproval(const std::string& item_id,
                                         const std::string& approval_id) const;
  // The bytes a resumable session has received (nullopt for an unknown upload id).
  std::optional<int64_t> SessionOffset(const std::string& upload_id) const;

  // Adds or replaces a workspace; a missing id is made up. Returns the id.
  std::string PutWorkspace(FakeWorkspace workspace);
  std::optional<FakeWorkspace> GetWorkspace(const std::string& id) const;

  void InjectFault(const std::string& path_pattern, Fault fault);
  // Every HTTP request received (batch parts are inside their batch's body).
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }

  // Answers one call, without faults; public for the batch parts and the tests.
  FakeReply Dispatch(const FakeCall& call);

 private:
  struct Change {
    int64_t id;
    std::string file_id;
    bool deleted;
  };
  struct Session {
    std::string item_id;  // empty: a new item made from `metadata` when complete
    std::string metadata;
    std::string mime_type;
    std::string received;
  };
  struct FaultRule {
    std::regex pattern;
    Fault fault;
  };

  ScriptedResponse Serve(const RecordedRequest& request);
  std::optional<Fault> TakeFault(const std::string& path);
  FakeReply Route(const FakeCall& call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply RouteFiles(const FakeCall& call, const std::string& rest)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply RouteUpload(const FakeCall& call, const std::string& rest)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // A mixed batch, or with `upload` an upload batch.
  FakeReply Batch(const FakeCall& call, bool upload);
  // The request an upload batch's part stands for; nullopt when the part is malformed.
  static std::optional<FakeCall> UnwrapUploadPart(FakeCall inner);
  // One part of a batch as a call (nullopt when its request line is malformed), with the batch's
  // credential when it names none of its own.
  std::optional<FakeCall> ParseBatchPart(const std::string& text, const FakeCall& batch) const;
  // A part's answer: a status fault of its path, else `Dispatch`.
  FakeReply AnswerBatchPart(const FakeCall& inner);
  // The multipart answer of a batch, one part per reply in order.
  static FakeReply BatchAnswer(const std::vector<FakeReply>& replies);
  FakeReply List(const FakeCall& call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply Changes(const FakeCall& call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply About() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply GenerateIds(const FakeCall& call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply RouteWorkspaces(const FakeCall& call, const std::string& id)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply ListWorkspaces(const FakeCall& call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply Download(const FakeCall& call, const FakeItem& item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply ResumableStart(const FakeCall& call, const std::string& item_id)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  FakeReply ResumablePut(const FakeCall& call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Applies a metadata JSON body (title, mimeType, parents, labels.trashed) to `item`; false when
  // the body is not a JSON object.
  bool ApplyMetadata(const std::string& json, FakeItem& item) const;
  FakeReply Store(FakeItem item, int status) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  std::string Commit(FakeItem item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  std::string NewId() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The root folder's id for the alias "root", any other id unchanged.
  std::string ResolveAlias(absl::string_view id) const;

  const std::string access_token_;
  // Not the alias: clients must learn the root's real id, as from the service.
  const std::string root_id_ = "fake-root-folder";
  mutable absl::Mutex mutex_;
  std::map<std::string, FakeItem> items_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, FakeWorkspace> workspaces_ ABSL_GUARDED_BY(mutex_);
  std::vector<Change> changes_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, Session> sessions_ ABSL_GUARDED_BY(mutex_);
  std::vector<FaultRule> faults_ ABSL_GUARDED_BY(mutex_);
  FakeApprovals approvals_ ABSL_GUARDED_BY(mutex_);
  int64_t next_id_ ABSL_GUARDED_BY(mutex_) = 1;
  // Last, so that it stops, and its requests in flight end, before the model goes.
  LoopbackHttpsServer server_;
};

}  // namespace ombrel::testing

#endif  // TESTING_FAKE_PLENKO_SERVICE_FAKE_PLENKO_SERVICE_H_
