// What the push task asks the file-dance side before and after uploading content. After a save
// dance swapped two items, the item that keeps its identity may have to upload content that exists
// only as a cloud revision of the other item; the delegate has that revision downloaded into the
// item's content-cache entry first and tells the push task when to wait.
//
// Threading: called by the push task on the sync engine's executor, inside the task's execution
// context. The delegate outlives every push task it is given to.

#ifndef CLIENT_SYNC_PUSH_DELEGATE_H_
#define CLIENT_SYNC_PUSH_DELEGATE_H_

#include "client/proto/content.pb.h"
#include "client/proto/options.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel {

class ExecutionContext;

namespace sync {

class PushDelegate {
 public:
  virtual ~PushDelegate() = default;

  // False only while a download of the source content into `entry` is running.
  virtual bool IsContentReadyForUpload(const plenko::ds::Item& item,
                                       const LocalContentEntry& entry) = 0;
  // Asked for swapped items without a local content size: true while the entry's source content
  // still has to be (or is being) downloaded; may start that download.
  virtual bool ShouldDelayContentUpload(const plenko::ds::Item& item,
                                        const LocalContentEntry& entry) = 0;
  // The service accepted the item's content from `entry`.
  virtual void OnContentUploaded(const plenko::ds::Item& item, const LocalContentEntry& entry) = 0;
  // The entry could not be opened for upload (UNAVAILABLE_RESOURCE). SUCCESS with `*retry_later`
  // set asks the push to try again later; any other answer replaces the open's failure.
  virtual plenko::ds::Status ProcessFailedContentCacheLookup(
      const options::InitializeOptions& options, const plenko::ds::Item& item,
      const LocalContentEntry& entry, bool* retry_later, ExecutionContext* context) = 0;
};

}  // namespace sync
}  // namespace ombrel

#endif  // CLIENT_SYNC_PUSH_DELEGATE_H_
