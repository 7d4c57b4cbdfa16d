// The metadata-server credential.
#include "client/plenko_api/metadata_server_credential.h"

#include <utility>

#include "client/base/errno_status.h"
#include "client/base/logging.h"
#include "client/common/url_util.h"
#include "client/plenko_api/token_response.h"

namespace ombrel {

MetadataServerCredential::MetadataServerCredential(PlenkoApiOptions options, std::shared_ptr<HttpSender> sender)
    : options_(std::move(options)), sender_(std::move(sender)) {
  user_id_ = options_.user_id();
  email_ = options_.email();
}

bool MetadataServerCredential::CheckServer(const std::function<void(plenko::ds::Status)>& done) const {
  if (!options_.metadata_server_auth_uri().empty()) return true;
  OMBREL_LOG(ERROR) << "Missing metadata server URI";
  done(plenko::ds::PRECONDITION_FAILED);
  return false;
}

void MetadataServerCredential::ExecuteGetRequest(
    const std::string& path, std::function<void(plenko::ds::Status status, const std::string& body)> callback) {
  UrlBuilder url(options_.metadata_server_auth_uri());
  url.AppendPath(path);
  HttpRequestParams params;
  params.method = kGet;
  params.url = url.url();
  params.headers = {{"User-Agent", options_.user_agent()}, {"Metadata-Flavor", "Zarnok"}};
  std::weak_ptr<MetadataServerCredential> weak = weak_from_this();
  sender_->Send(std::move(params), [weak, url = url.url(), callback = std::move(callback)](const HttpResponse& response) {
    if (weak.expired()) return;
    if (response.status != plenko::ds::SUCCESS) {
      OMBREL_LOG(ERROR) << "Failed to request " << url << "\n  Transport error: " << StatusString(response.status);
      callback(response.status, "");
    } else if (response.http_code != 200) {
      OMBREL_LOG(ERROR) << "Failed to request " << url << "\n  HTTP code: " << response.http_code
                        << "\n  Response body: " << response.body;
      callback(plenko::ds::CANCELLED, "");
    } else {
      callback(plenko::ds::SUCCESS, response.body);
    }
  });
}

void MetadataServerCredential::RefreshCredential(std::function<void(plenko::ds::Status)> done) {
  if (!CheckServer(done)) return;
  ExecuteGetRequest("instance/guest-attributes/auth/user-id",
                    [this, done = std::move(done)](plenko::ds::Status status, const std::string& body) {
                      if (status != plenko::ds::SUCCESS) {
                        done(status);
                      } else if (body.empty()) {
                        OMBREL_LOG(ERROR) << "Received empty user ID";
                        done(plenko::ds::CANCELLED);
                      } else if (!user_id_.empty() && user_id_ != body) {
                        OMBREL_LOG(ERROR) << "Received inappropriate user ID. Expected '" << user_id_
                                          << "' but got '" << body << "'";
                        done(plenko::ds::SIGNED_IN_WITH_WRONG_ACCOUNT);
                      } else {
                        FetchEmail(body, done);
                      }
                    });
}

void MetadataServerCredential::FetchEmail(std::string user_id, std::function<void(plenko::ds::Status)> done) {
  ExecuteGetRequest("instance/service-accounts/default/email",
                    [this, user_id = std::move(user_id), done = std::move(done)](plenko::ds::Status status,
                                                                                const std::string& body) {
                      if (status == plenko::ds::SUCCESS) {
                        user_id_ = user_id;
                        email_ = body;
                      }
                      done(status);
                    });
}

void MetadataServerCredential::RefreshAccessToken(std::function<void(plenko::ds::Status)> done) {
  if (!CheckServer(done)) return;
  ExecuteGetRequest("instance/service-accounts/default/token",
                    [this, done = std::move(done)](plenko::ds::Status status, const std::string& body) {
                      // An offline machine keeps its credential: the transport status goes on as it is.
                      if (status != plenko::ds::SUCCESS && status != plenko::ds::CANCELLED) {
                        done(status);
                        return;
                      }
                      done(AcceptToken(body));
                    });
}

plenko::ds::Status MetadataServerCredential::AcceptToken(const std::string& body) {
  TokenResponse response;
  if (!ParseTokenResponse(body, &response)) {
    OMBREL_LOG(ERROR) << "Could not parse response body";
    return plenko::ds::CANCELLED;
  }
  if (response.access_token.empty()) {
    OMBREL_LOG(ERROR) << "Received empty access token";
    return plenko::ds::CANCELLED;
  }
  access_token_ = response.access_token;
  expires_at_ = response.expires_at;
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
