#include "fs/core/default_item_fields.h"

#include <initializer_list>

#include "dataservice/proto/item.pb.h"

namespace ombrel::fs {
namespace {

using plenko::ds::Field;

constexpr std::initializer_list<Field> kItemFields = {
    plenko::ds::CAN_ADD_CHILDREN,
    plenko::ds::CAN_COMMENT,
    plenko::ds::CAN_DELETE,
    plenko::ds::CAN_MANAGE_MEMBERS,
    plenko::ds::CAN_MODIFY_CONTENT,
    plenko::ds::CAN_REMOVE_CHILDREN,
    plenko::ds::CAN_TRASH_CHILDREN,
    plenko::ds::CAN_DELETE_CHILDREN,
    plenko::ds::CAN_TRASH,
    plenko::ds::CAN_RENAME,
    plenko::ds::CREATE_DATE_MILLIS,
    plenko::ds::COPYABLE,
    plenko::ds::DOWNLOADABLE,
    plenko::ds::EDITABLE,
    plenko::ds::ETAG,
    plenko::ds::FILE_EXTENSION,
    plenko::ds::FILE_SIZE,
    plenko::ds::FOLDER_FEATURES,
    plenko::ds::HAS_THUMBNAIL,
    plenko::ds::HAS_VISITOR_PERMISSIONS,
    plenko::ds::HEAD_REVISION_ID,
    plenko::ds::ID,
    plenko::ds::LAST_VIEWED_BY_ME_DATE_MILLIS,
    plenko::ds::MD5_CHECKSUM,
    plenko::ds::MIME_TYPE,
    plenko::ds::MODIFIED_DATE_MILLIS,
    plenko::ds::OWNED_BY_ME,
    plenko::ds::PARENTS,
    plenko::ds::LUMBRA_COMPRESSION_STATUS,
    plenko::ds::LUMBRA_STORAGE_POLICY,
    plenko::ds::SERVER_CREATE_DATE_MILLIS,
    plenko::ds::SHARED,
    plenko::ds::SHARED_WITH_ME_DATE_MILLIS,
    plenko::ds::HAS_OWN_PERMISSIONS,
    plenko::ds::ANCESTOR_HAS_OWN_PERMISSIONS,
    plenko::ds::CUSTOMER_ID,
    plenko::ds::CAN_SHARE,
    plenko::ds::CAN_ADD_FOLDER_FROM_ANOTHER_PLENKO,
    plenko::ds::CAN_SHARE_CHILD_FILES,
    plenko::ds::CAN_SHARE_CHILD_FOLDERS,
    plenko::ds::STARRED,
    plenko::ds::TEAM_PLENKO_ID,
    plenko::ds::TITLE,
    plenko::ds::TRASHED,
    plenko::ds::VERSION,
    plenko::ds::ORGANIZATION_DISPLAY_NAME,
    plenko::ds::CAN_ADD_MY_PLENKO_PARENT,
    plenko::ds::CAN_REMOVE_MY_PLENKO_PARENT,
    plenko::ds::CAN_MOVE_ITEM_WITHIN_PLENKO,
    plenko::ds::CAN_MOVE_CHILDREN_WITHIN_PLENKO,
};

constexpr std::initializer_list<Field> kShortcutFields = {
    plenko::ds::SHORTCUT_TARGET_ID,
    plenko::ds::SHORTCUT_TARGET_MIME_TYPE,
    plenko::ds::SHORTCUT_TARGET_LOOKUP_STATUS,
    plenko::ds::SHORTCUT_TARGET_FILE,
};

void Append(std::initializer_list<Field> fields, options::InitializeOptions* options) {
  for (Field field : fields) options->add_default_field(field);
}

}  // namespace

void AddDefaultItemFields(options::InitializeOptions* options, const CoreFeatureConfig& config) {
  Append(kItemFields, options);
  if (config.account().shortcut_support()) Append(kShortcutFields, options);
  options->add_default_team_plenko_field(plenko::ds::CUSTOMER_ID);
}

}  // namespace ombrel::fs
