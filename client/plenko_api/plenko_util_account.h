// Conversions of the account-level REST resources into data-store messages: About into the
// account's metadata and quota, a person into a permission, the installed apps, and the category
// metadata of a file with its typed attribute values. Also the size guard that every conversion
// applies to free-text fields bound for the store, and the API's space names.
//
// No conversion fails: missing members leave fields unset, null reads as empty, malformed numbers
// as 0, and over-long bounded texts are logged and dropped. All are stateless and thread-safe.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_ACCOUNT_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_ACCOUNT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "client/base/text.h"
#include "client/plenko_api/v2/account.h"
#include "client/plenko_api/v2/user.h"
#include "dataservice/proto/account.pb.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/permission.pb.h"

namespace ombrel {

// The longest text, in bytes, that a conversion stores in a free-text field.
inline constexpr size_t kMaxTextFieldBytes = kMaxServiceTextBytes;

// True when `length` is at most 4000 bytes; otherwise logs at ERROR, naming `field_name` and
// quoting the first and last 40 bytes, and answers false.
bool HasValidSize(const char* text, size_t length, const char* field_name);
inline bool HasValidSize(const std::string& text, const char* field_name) {
  return HasValidSize(text.data(), text.size(), field_name);
}

// `text` cut to at most 4000 bytes, never inside a UTF-8 character (Utf8PrefixLength).
std::string CutToMaxTextField(std::string text);

void ConvertAboutToUserMetadata(const zarnok_plenko_api::About& about,
                                plenko::ds::UserMetadata* metadata);

// Fills a permission of type USER from a person resource.
void ConvertUserToPermission(const zarnok_plenko_api::User& user,
                             plenko::ds::Permission* permission);

// Appends one app per element of the list's "items".
void ConvertAppListToApps(const zarnok_plenko_api::AppList& app_list,
                          plenko::ds::AppSettingsResponse* response);

// Appends one category metadata entry per element of the list's "items".
void PlenkoCategoryMetadataListToProtoCategoryMetadataResponse(
    const zarnok_plenko_api::CategoryMetadataList& list,
    plenko::ds::CategoryMetadataResponse* response);

// The value type for the API's word ("boolean", "text", ...); UNKNOWN_VALUE_TYPE, logged, for
// any other text.
plenko::ds::AttributeValue::ValueType PlenkoValueTypeToProtoValueType(std::string_view text);

// The space for the API's space name; UNKNOWN for any other name.
plenko::ds::SpaceSpec::Space SpaceFromApiName(std::string_view name);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_ACCOUNT_H_
