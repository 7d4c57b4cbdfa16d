// A listing read page after page into one collated response: the piece shared by the direct-JSON
// store's workspace, approval and approval-event listings. Each page is one GET whose answer names
// the next page's token; the collator delivers the response once, after the page that names no
// further token, that fails, or that repeats the token it was asked with (which would otherwise ask
// for the same page for ever).
//
// Threading: the store thread; a listing is shared only by the handler of its pending page.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PAGED_LISTING_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PAGED_LISTING_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/string_view.h"
#include "client/plenko_api/plenko_util_no_combra/http_request.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/plenko_v2_cloud_store_no_combra_impl.h"
#include "client/plenko_api/plenko_v2_cloud_store_no_combra/response_collator.h"
#include "dataservice/proto/status.pb.h"

namespace ombrel::no_combra {

// PageHandler and PageSender are declared with the store (plenko_v2_cloud_store_no_combra_impl.h):
// a sender sends one request through the store and drops it (so that the collated response is
// delivered) when the store is gone.

template <typename Response>
struct PagedListing {
  // The request of the page with `token` (empty for the first page).
  std::function<std::unique_ptr<HttpRequest>(const std::string& token)> make_request;
  // Reads the page's "items" member into the response.
  std::function<void(json::Parser*, Response*)> read_items;
  // The message of a page that could not be read.
  std::string failure_message;
  PageSender send;
};

template <typename Response>
void RequestListingPage(std::shared_ptr<const PagedListing<Response>> listing,
                        std::shared_ptr<ResponseCollator<Response>> collator,
                        const std::string& token) {
  std::unique_ptr<HttpRequest> request = listing->make_request(token);
  listing->send(std::move(request), [listing, collator, token](
                                        const plenko::ds::ExtendedStatus& status,
                                        json::Parser* parser) {
    Response* response = collator->response();
    ApplyExtendedStatus(status, response);
    std::string next;
    parser->ForEachMember([&](absl::string_view member) {
      if (member == "items") listing->read_items(parser, response);
      if (member == "nextPageToken") parser->GetString(&next);
    });
    if (parser->failed()) {
      response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      response->set_error_message(listing->failure_message);
      return;
    }
    if (next.empty()) return;
    if (next == token) {
      response->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
      response->set_error_message("The service repeated a page token.");
      return;
    }
    RequestListingPage(listing, collator, next);
  });
}

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_NO_COMBRA_PAGED_LISTING_H_
