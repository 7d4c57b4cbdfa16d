// The credential of a machine whose metadata server hands out the identity and the access tokens
// of its service account, so that no user signs in. The identity refresh reads the user id and the
// e-mail; the token refresh reads a token and its lifetime. Every request is a GET with the header
// "Metadata-Flavor: Zarnok" and no "Authorization".
//
// A token request that fails in transport (offline) reports that transport status, so that the
// API client treats it as a passing failure rather than a final authentication failure that would
// delete the account's credential.
//
// Threading: as the OAuth credential (oauth_credential.h): the account's thread, which is the HTTP
// client's delegate executor; owned by `std::shared_ptr` made with `std::make_shared`.
#ifndef CLIENT_PLENKO_API_METADATA_SERVER_CREDENTIAL_H_
#define CLIENT_PLENKO_API_METADATA_SERVER_CREDENTIAL_H_

#include <functional>
#include <memory>
#include <string>

#include "client/plenko_api/http_sender.h"
#include "client/proto/plenko_api_options.pb.h"
#include "fs/core/credential.h"

namespace ombrel {

class MetadataServerCredential : public Credential,
                                 public std::enable_shared_from_this<MetadataServerCredential> {
 public:
  MetadataServerCredential(PlenkoApiOptions options, std::shared_ptr<HttpSender> sender);

  void RefreshCredential(std::function<void(plenko::ds::Status)> done) override;
  void RefreshAccessToken(std::function<void(plenko::ds::Status)> done) override;

  // One GET of `path` below the server's base address: SUCCESS with the body for HTTP 200, the
  // transport status or CANCELLED (other HTTP codes) with an empty body.
  void ExecuteGetRequest(const std::string& path,
                         std::function<void(plenko::ds::Status status, const std::string& body)> callback);

 private:
  // True when a server is configured; otherwise logs and answers PRECONDITION_FAILED.
  bool CheckServer(const std::function<void(plenko::ds::Status)>& done) const;
  // Reads the e-mail after the user id `user_id` was accepted.
  void FetchEmail(std::string user_id, std::function<void(plenko::ds::Status)> done);
  // Takes a token answer.
  plenko::ds::Status AcceptToken(const std::string& body);

  const PlenkoApiOptions options_;
  // Shared with the credential factory, so a later credential never leaves this one without.
  const std::shared_ptr<HttpSender> sender_;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_METADATA_SERVER_CREDENTIAL_H_
