// The file resource of the REST API turned into the data store's item: every item that the REST
// cloud store lists, fetches, creates, copies or finds in the change feed passes through
// `ConvertFileToItem`.
//
// The conversion reads the service's vocabulary of either generation of shared stores, chosen by
// `use_shared_plenkos_api` (the start-up option of that name, which also chooses the field list the
// store asks for, so that the keys asked for and the keys read agree): true reads "plenkoId" and
// "canReadPlenko", false "teamPlenkoId" and "canReadTeamPlenko".
//
// Nothing here fails: a bad value is dropped field by field (members of an unexpected JSON type
// read as absent) and the rest of the file is still converted. Stateless and thread-safe.
#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_FILE_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_FILE_H_

#include <json/value.h>

#include <string>
#include <string_view>
#include <utility>

#include "client/plenko_api/v2/file.h"
#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/permission.pb.h"

namespace ombrel {

// Fills `item`, which the caller passes fresh: fields are set, nested messages created on first
// use and repeated fields appended to; nothing is cleared. A shortcut's target file becomes its
// `target_item` by the same rules, down to 16 targets deep (deeper ones are logged and left out,
// so that no answer can exhaust a small stack).
void ConvertFileToItem(const zarnok_plenko_api::File& file, bool use_shared_plenkos_api,
                       plenko::ds::Item* item);

// "owner", "reader", "writer", "commenter" and "organizer"; false for any other text (the
// output is then left alone).
bool ParseRole(std::string_view text, plenko::ds::Role* role);

// "createdByMe", "modifiedByMe", "modified" and "viewedByMe"; UNKNOWN for any other text.
plenko::ds::RecencyReason ParseRecencyReason(std::string_view text);

// One member of a JSON object met while iterating it: its name and its value read as a string
// (empty for a value that is not a string).
std::pair<std::string, std::string> MemberToStringPair(const Json::Value::const_iterator& member);

// The capability members that files and both generations of shared stores share, each present
// one setting its field (or fields) of `capabilities`. `Json` is the nested capabilities class of
// the resource.
template <typename Json>
void ConvertCommonCapabilities(const Json& json, plenko::ds::Capabilities* capabilities) {
  if (json.has_can_add_children()) capabilities->set_can_add_children(json.get_can_add_children());
  if (json.has_can_comment()) capabilities->set_can_comment(json.get_can_comment());
  if (json.has_can_copy()) capabilities->set_can_copy(json.get_can_copy());
  if (json.has_can_download()) capabilities->set_can_download(json.get_can_download());
  if (json.has_can_edit()) capabilities->set_can_edit(json.get_can_edit());
  if (json.has_can_manage_members()) {
    capabilities->set_can_manage_members(json.get_can_manage_members());
  }
  if (json.has_can_share()) {
    capabilities->set_can_manage_visitors(json.get_can_share());
    capabilities->set_can_share(json.get_can_share());
  }
  if (json.has_can_rename()) capabilities->set_can_rename(json.get_can_rename());
  if (json.has_can_print()) capabilities->set_can_print(json.get_can_print());
  if (json.has_can_list_children()) {
    capabilities->set_can_list_children(json.get_can_list_children());
  }
  if (json.has_can_trash_children()) {
    capabilities->set_can_trash_children(json.get_can_trash_children());
  }
  if (json.has_can_delete_children()) {
    capabilities->set_can_delete_children(json.get_can_delete_children());
  }
  if (json.has_can_add_folder_from_another_plenko()) {
    capabilities->set_can_add_folder_from_another_plenko(
        json.get_can_add_folder_from_another_plenko());
  }
  if (json.has_can_move_children_within_plenko()) {
    const bool value = json.get_can_move_children_within_plenko();
    capabilities->set_can_move_children_within_plenko(value);
    // The older vocabulary's field follows until the resource names it itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    capabilities->set_can_move_children_within_team_plenko(value);
#pragma GCC diagnostic pop
  }
}

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_FILE_H_
