// The record of engine services that the sync engine lends to every task it creates (by address;
// a merge task gets a copy whose client is the one it must notify). Not to be confused with the
// task manager's per-task queue node.
//
// Every pointer is borrowed: the engine, or the facade that created the engine, owns what it
// points to and outlives the tasks. Services of subsystems that are not part of the engine yet are
// null until those subsystems join it.
//
// Threading: read on the sync engine's executor and in the execution contexts of its pool.

#ifndef CLIENT_SYNC_TASK_CONTEXT_H_
#define CLIENT_SYNC_TASK_CONTEXT_H_

#include <cstdint>
#include <functional>

#include "client/proto/options.pb.h"

namespace ombrel {

class ContentCache;
class ExecutionContextPool;
class MetricsDelegate;
class StructuredLogger;
class SyncEngineClient;
class TaskExecutor;
class Tracer;
class UploadTracker;
struct Platform;

namespace sync {

class ActivityDelegate;
class ChangeNotificationTarget;
class CloudContentDownloader;
class CloudStore;
class ContentContextCache;
class ContentContextImpl;
class DownloadManager;
class FetchContentHeuristics;
class ItemDownloadManager;
class LocalStore;

struct TaskContext {
  SyncEngineClient* client = nullptr;
  LocalStore* local_store = nullptr;
  CloudStore* cloud_store = nullptr;
  ExecutionContextPool* pool = nullptr;
  Tracer* tracer = nullptr;
  ActivityDelegate* activity_delegate = nullptr;
  MetricsDelegate* metrics_delegate = nullptr;
  ContentCache* content_cache = nullptr;
  ContentCache* thumbnail_cache = nullptr;
  TaskExecutor* executor = nullptr;
  ItemDownloadManager* item_download_manager = nullptr;
  DownloadManager* thumbnail_download_manager = nullptr;
  ContentContextCache* content_contexts = nullptr;
  Platform* platform = nullptr;
  // The engine's start-up options, copied in once start-up has succeeded.
  options::InitializeOptions options;
  StructuredLogger* structured_logger = nullptr;
  FetchContentHeuristics* fetch_content_heuristics = nullptr;
  UploadTracker* upload_tracker = nullptr;
  // Hears the item changes that a task's transaction announces when it commits; may be null.
  ChangeNotificationTarget* change_notification_target = nullptr;
  // Runs the fetch flows with which a write completes a file's cloud content first.
  CloudContentDownloader* cloud_content_downloader = nullptr;
  // The embedder's wish for how many bytes a content download of `context` should bring when
  // `length` bytes from `offset` are asked for; a lower bound on the download's length. Empty: no
  // wish.
  std::function<int64_t(const ContentContextImpl& context, int64_t length, int64_t offset)>
      download_size_hint;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_TASK_CONTEXT_H_
