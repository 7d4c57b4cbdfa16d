// The sync library's public object: everything the file system's streams, the mirror and the
// migration ask of one library instance goes through an Ombrel. It is created with CreateOmbrel
// (ombrel_impl.h), initialised once with Initialize before anything else, and shut down with
// Shutdown before it is released.
//
// Until Initialize has succeeded, every operation that needs the library's components answers
// PRECONDITION_FAILED at once, on the calling thread, and calls no component; GetAccountSettings
// and the observer registrations work before that.
//
// Threading: the library has no thread of its own. It is created on the thread to which its
// platform delegate's PostTask posts (the account's thread) and every operation is called there;
// callbacks are answered on that thread or on the thread of the component that answers.

#ifndef CLIENT_COMMON_OMBREL_OMBREL_H_
#define CLIENT_COMMON_OMBREL_OMBREL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/proto/options.pb.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/query.pb.h"
#include "dataservice/proto/status.pb.h"
#include "dataservice/proto/user_pref.pb.h"

namespace ombrel {

class Ombrel {
 public:
  using StatusCallback = std::function<void(plenko::ds::Status)>;
  using ItemQueryCallback = std::function<void(std::unique_ptr<plenko::ds::ItemQueryResponse>)>;

  virtual ~Ombrel() = default;

  // Starts the library's components with `options`: caches, local store, cloud store, then the
  // sync engine. `done` hears SUCCESS or the first failure. While one Initialize runs, or after
  // one succeeded, a further call answers PRECONDITION_FAILED.
  virtual void Initialize(const options::InitializeOptions& options, StatusCallback done) = 0;
  // The options of the last Initialize, as the library rewrote them.
  virtual const options::InitializeOptions& GetOptions() const = 0;
  // Stops every component; `done` (may be empty) is called before the call returns. A second call
  // only calls `done`.
  virtual void Shutdown(std::function<void()> done) = 0;
  virtual bool IsShutdown() const = 0;

  // The account, the applications installed for it, the categories of an item and the user's
  // preferences.
  virtual void GetAccount(const plenko::ds::UserAccountRequest& request,
                          std::function<void(const plenko::ds::UserAccountResponse&)> callback) = 0;
  virtual void GetAppList(const plenko::ds::AppSettingsRequest& request,
                          std::function<void(const plenko::ds::AppSettingsResponse&)> callback) = 0;
  virtual void GetCategoryMetadata(
      const plenko::ds::CategoryMetadataRequest& request,
      std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) = 0;
  virtual void GetAccountSettings(
      const plenko::ds::ListUserPrefsRequest& request,
      std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) = 0;

  // Item queries, answered once each by the item query handler.
  virtual void PagedQuery(const plenko::ds::ItemQueryWithOptions& query,
                          ItemQueryCallback callback) = 0;
  virtual void QueryByIds(const plenko::ds::FindByIdsRequest& request,
                          ItemQueryCallback callback) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_COMMON_OMBREL_OMBREL_H_
