// The person resource of the REST API: owners, sharing, modifying and trashing users of files,
// restricting users of content restrictions, and the people named in approvals and metadata.
#ifndef CLIENT_PLENKO_API_V2_USER_H_
#define CLIENT_PLENKO_API_V2_USER_H_

#include "client/plenko_api/v2/json_accessors.h"

namespace zarnok_plenko_api {

class User : public zarnokapis_client::JsonCppData {
  ZPA_JSON_CLASS(User)

  class UserPicture : public zarnokapis_client::JsonCppData {
    ZPA_JSON_CLASS(UserPicture)
    ZPA_JSON_STRING(url, "url")
  };

  ZPA_JSON_STRING(id, "id")
  ZPA_JSON_STRING(kind, "kind")
  ZPA_JSON_STRING(display_name, "displayName")
  ZPA_JSON_OBJECT(UserPicture, picture, "picture")
  ZPA_JSON_STRING(email_address, "emailAddress")
  ZPA_JSON_STRING(email_address_from_account, "emailAddressFromAccount")
  ZPA_JSON_STRING(domain, "domain")
  ZPA_JSON_STRING(customer_id, "customerId")
  ZPA_JSON_STRING(organization_display_name, "organizationDisplayName")
  ZPA_JSON_STRING(permission_id, "permissionId")
  ZPA_JSON_BOOL(is_authenticated_user, "isAuthenticatedUser")
};

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_USER_H_
