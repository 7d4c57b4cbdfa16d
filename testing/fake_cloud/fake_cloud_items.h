// A stateful stand-in for the service's items behind the scripted fake cloud, for tests and
// benchmarks that push real work and look at what the service ends up holding: it hands out new
// cloud ids and applies every batch element (create, update, delete, remove, content) to its items,
// answering each as the service does, with the item as it now stands. A content upload makes a new
// revision of the entry's size and reads the bytes from the element's stream, as the service does
// while it uploads; they are kept once the cache has answered that read. Every change is logged
// under the next change id, and change log requests are answered from that log.
//
// Threading: the responders may run on any thread; the model has its own lock. The model must
// outlive every answer of the fake it serves.

#ifndef TESTING_FAKE_CLOUD_FAKE_CLOUD_ITEMS_H_
#define TESTING_FAKE_CLOUD_FAKE_CLOUD_ITEMS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "dataservice/proto/change.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/mutate.pb.h"
#include "testing/fake_cloud/fake_cloud_data_source.h"

namespace ombrel {

class FakeCloudItems {
 public:
  // What the owner of an item may do with it: the capabilities of every item the model creates.
  static plenko::ds::Capabilities OwnerCapabilities();

  // Makes the model answer the fake's id requests, batches and change log requests that no pushed
  // responder claims.
  void Serve(FakeCloudDataSource* fake);

  // Adds or replaces an item the service holds, as a change of its own.
  void Put(const plenko::ds::Item& item);
  // Applies one batch element to the items and answers it: UNAVAILABLE_RESOURCE for an element
  // naming an item the service does not hold, INVALID_ARGUMENT for one it cannot read.
  plenko::ds::MutateItemResponse Apply(const FakeBatchElement& element);
  // The change log from the request's start change id on, whole.
  plenko::ds::ListChangesResponse ListChanges(const plenko::ds::ListChangesRequest& request) const;
  // The answer to an id request: `limit` ids never handed out before (100 when it names none).
  plenko::ds::GenerateIdsResponse GenerateIds(const plenko::ds::GenerateIdsRequest& request);

  std::optional<plenko::ds::Item> Find(const std::string& id) const;
  // The bytes of the item's last upload, once read.
  std::optional<std::string> Content(const std::string& id) const;
  // Every item the service holds, by id.
  std::map<std::string, plenko::ds::Item> items() const;

 private:
  plenko::ds::MutateItemResponse ApplyLocked(const FakeBatchElement& element)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Logs the item as it now stands, or its deletion.
  void LogChange(const plenko::ds::Item& item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void LogDeletion(const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Erases the item, and with it every item left without a parent, as the service's deletion of a
  // folder takes its contents.
  void EraseWithOrphans(const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Reads the uploaded content of item `id` from the element's stream into `contents_`.
  void ReadContent(const FakeBatchElement& element, const std::string& id);

  mutable absl::Mutex mu_;
  std::map<std::string, plenko::ds::Item> items_ ABSL_GUARDED_BY(mu_);
  std::map<std::string, std::string> contents_ ABSL_GUARDED_BY(mu_);
  // In change id order; an item's change id is its position plus one.
  std::vector<plenko::ds::ItemChange> changes_ ABSL_GUARDED_BY(mu_);
  int64_t next_id_ ABSL_GUARDED_BY(mu_) = 1;
  int64_t next_revision_ ABSL_GUARDED_BY(mu_) = 1;
};

}  // namespace ombrel

#endif  // TESTING_FAKE_CLOUD_FAKE_CLOUD_ITEMS_H_
