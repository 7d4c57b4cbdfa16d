// People, sharing and access limits read from the small JSON objects that recur inside the
// service's resources: user objects, the permission summaries of files and of shared stores, the
// caller's own permission on a file, and a shared store's restrictions and restriction override.
//
// Every function is a setter (json_parser.h): it reads the parser's current value, leaves the
// cursor where it found it, and never fails or logs. Sub-messages are made present before they are
// read, so a member holding null or a value of another type still leaves them present.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_PERMISSIONS_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_PERMISSIONS_H_

#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/permission.pb.h"

namespace ombrel {
namespace no_combra {

// A person object ("id", "displayName", "picture", "domain", "customerId",
// "organizationDisplayName", "audienceId", "emailAddress", "emailAddressFromAccount"); `type`
// is then set to USER in every case, even when the value was not an object.
void ParseUser(json::Parser* parser, plenko::ds::Permission* person);

// A "picture" object: its "url" into `photo_url`.
void ParsePicture(json::Parser* parser, plenko::ds::Permission* person);

// A file's "permissionsSummary": makes `permission_summary` present, reads "entryCount",
// "visibility" and "selectPermissions", and sets `entry_count` to 0 when nothing filled it.
void ParsePermissionsSummary(json::Parser* parser, plenko::ds::Item* item);

// A shared store's "permissionsSummary": makes `permission_summary` present and reads
// "memberCount", "userEntryCount" and "groupEntryCount"; no defaults.
void ParseSharedStorePermissionsSummary(json::Parser* parser, plenko::ds::Item* item);

// Arrays of permissions: one new Permission appended per element, whatever its type.
void ParseVisibility(json::Parser* parser, plenko::ds::PermissionSummary* summary);
void ParseSelectPermissions(json::Parser* parser, plenko::ds::PermissionSummary* summary);

// A shared store's "restrictions" and "restrictionsOverride": the sub-message is made present,
// then read; no defaults. The override's "domainUsersOnly" is kept as the service's word.
void ParseRestrictions(json::Parser* parser, plenko::ds::Item* item);
void ParseRestrictionsOverride(json::Parser* parser, plenko::ds::Item* item);

// A file's "userPermission": its "role" into the item's `user_role`; every other member ignored.
void ParseUserPermission(json::Parser* parser, plenko::ds::Item* item);

}  // namespace no_combra
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_PERMISSIONS_H_
