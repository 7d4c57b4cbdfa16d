// The two builders of every JSON request body of the direct-JSON store: an object that leaves
// absent members out, and its compact text.
//
// Callers say "absent" by passing a null value, so a member that is absent, or an object all of
// whose members are absent, disappears from the body; an empty string is a value and stays.
//
// Threading: pure functions, any thread.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_BODY_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_BODY_H_

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace ombrel {
namespace json {

using Member = std::pair<const char*, Json::Value>;

// An object of the members whose value is not null, in the given order (a later member of the same
// name replaces the earlier one); a null value when no member is left.
Json::Value MakeObject(std::initializer_list<Member> members);

// The compact text of `value`: no white space between tokens, object members in ascending byte
// order of their names, null written as null, non-ASCII characters escaped, and one line feed at
// the end.
std::string WriteCompact(const Json::Value& value);

}  // namespace json
}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_JSON_BODY_H_
