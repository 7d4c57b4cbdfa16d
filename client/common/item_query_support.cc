#include "client/common/item_query_support.h"

#include <algorithm>
#include <vector>

#include "client/base/logging.h"
#include "client/common/itemcomparator.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"

namespace ombrel {

using plenko::ds::Field;
using plenko::ds::ItemQueryRequest;
using plenko::ds::SortSpec;

void SortPageForQuery(const plenko::ds::ItemQueryRequest& query,
                      plenko::ds::ItemQueryResponse* page) {
  if (!query.has_sort() || query.sort().type() == plenko::ds::SortSpec::RELEVANCE) return;
  const ItemComparator comparator(query.sort(), true);
  std::vector<plenko::ds::Item*> items(page->mutable_item()->pointer_begin(),
                                       page->mutable_item()->pointer_end());
  std::stable_sort(items.begin(), items.end(),
                   [&comparator](const plenko::ds::Item* a, const plenko::ds::Item* b) {
                     return ItemLess(comparator, a, b);
                   });
  google::protobuf::RepeatedPtrField<plenko::ds::Item> sorted;
  for (plenko::ds::Item* item : items) *sorted.Add() = std::move(*item);
  page->mutable_item()->Swap(&sorted);
}

std::unique_ptr<plenko::ds::ItemQueryResponse> MakeItemQueryResponse(
    plenko::ds::Status status, bool has_more_data, const std::string& error_message) {
  auto response = std::make_unique<plenko::ds::ItemQueryResponse>();
  response->set_status(status);
  response->set_has_more_data(has_more_data);
  if (!error_message.empty()) response->set_error_message(error_message);
  return response;
}

namespace {

bool LocalPropertySpecIsWellFormed(const plenko::ds::LocalPropertySpec& property_spec) {
  if (!property_spec.has_property() || property_spec.property().key().empty()) return false;
  return !property_spec.has_or_local_property_spec() ||
         LocalPropertySpecIsWellFormed(property_spec.or_local_property_spec());
}

const char* UnsupportedCause(const ItemQueryRequest& request) {
  for (const auto& property_spec : request.local_property()) {
    if (!LocalPropertySpecIsWellFormed(property_spec)) return "malformed local property filter";
  }
  if (request.full_text_size() > 0 || request.writer_size() > 0 || request.reader_size() > 0 ||
      request.has_creator() || request.has_domain_search() || request.source_app_ids_size() > 0 ||
      request.descendant_size() > 0 || request.template_description_size() > 0 ||
      request.template_category_size() > 0 || request.has_template_gallery_state() ||
      request.has_supplemental_raw_user_query() || request.action_item_type_size() > 0 ||
      request.approval_size() > 0 || request.has_categories() ||
      request.authorized_item_id_size() > 0 || request.has_security_update_eligible()) {
    return "field known only to the service";
  }
  if (request.sources_size() > 0) return "deprecated sources field";
  if (request.has_sort()) {
    if (request.sort().type() == SortSpec::RELEVANCE) return "relevance sort";
    if (request.sort().has_property_first() && request.sort().property_first().key().empty()) {
      return "malformed property-first sort";
    }
  }
  return nullptr;
}

void AddSortFields(SortSpec::Type type, std::set<Field>* out) {
  switch (type) {
    case SortSpec::LAST_MODIFIED: out->insert(plenko::ds::MODIFIED_DATE_MILLIS); break;
    case SortSpec::LAST_MODIFIED_BY_ME: out->insert(plenko::ds::MODIFIED_BY_ME_DATE_MILLIS); break;
    case SortSpec::USER_QUOTA: out->insert(plenko::ds::QUOTA_BYTES_USED); break;
    case SortSpec::TITLE: out->insert(plenko::ds::TITLE); break;
    case SortSpec::LAST_VIEWED_BY_ME:
      out->insert(plenko::ds::LAST_VIEWED_BY_ME_DATE_MILLIS);
      break;
    case SortSpec::SHARED_DATE: out->insert(plenko::ds::SHARED_WITH_ME_DATE_MILLIS); break;
    case SortSpec::STARRED: out->insert(plenko::ds::STARRED); break;
    case SortSpec::CREATED_DATE: out->insert(plenko::ds::CREATE_DATE_MILLIS); break;
    case SortSpec::RECENT: out->insert(plenko::ds::RECENCY_DATE_MILLIS); break;
    case SortSpec::TRASHED_DATE: out->insert(plenko::ds::TRASHED_DATE_MILLIS); break;
    case SortSpec::LAST_VIEWED_BY_ME_OR_CREATED:
      out->insert(plenko::ds::LAST_VIEWED_BY_ME_OR_CREATED_DATE_MILLIS);
      break;
    default: break;
  }
}

}  // namespace

bool IsQuerySupported(const ItemQueryRequest& request) {
  const char* cause = UnsupportedCause(request);
  if (cause == nullptr) return true;
  OMBREL_LOG(ERROR) << "Query not supported due to " << cause;
  return false;
}

bool QueryOwnersAreMe(const ItemQueryRequest& request) {
  for (const auto& owner : request.owner()) {
    if (owner.value() != "me") return false;
  }
  return true;
}

std::set<Field> FieldsNeededByQuery(const ItemQueryRequest& request,
                                    bool include_requested_fields) {
  std::set<Field> fields;
  if (request.has_id() || request.has_stable_id()) fields.insert(plenko::ds::ID);
  if (request.title_size() > 0) fields.insert(plenko::ds::TITLE);
  for (const auto& mime_spec : request.mime_type()) {
    fields.insert(mime_spec.is_shortcut() ? plenko::ds::SHORTCUT_TARGET_MIME_TYPE
                  : plenko::ds::MIME_TYPE);
  }
  if (request.modified_date_size() > 0) fields.insert(plenko::ds::MODIFIED_DATE_MILLIS);
  if (request.viewed_date_size() > 0) fields.insert(plenko::ds::LAST_VIEWED_BY_ME_DATE_MILLIS);
  if (request.has_trashed()) fields.insert(plenko::ds::TRASHED);
  if (request.has_starred()) fields.insert(plenko::ds::STARRED);
  if (request.has_hidden()) fields.insert(plenko::ds::HIDDEN);
  if (request.has_explicitly_trashed()) fields.insert(plenko::ds::EXPLICITLY_TRASHED);
  if (request.parent_size() > 0 || request.ancestor_size() > 0 || request.has_unparented()) {
    fields.insert(plenko::ds::PARENTS);
  }
  if (request.owner_size() > 0) {
    fields.insert(plenko::ds::OWNERS);
    fields.insert(plenko::ds::OWNED_BY_ME);
  }
  if (request.has_shared_with_me() || request.shared_with_me_date_size() > 0) {
    fields.insert(plenko::ds::SHARED_WITH_ME_DATE_MILLIS);
  }
  if (request.spaces_size() > 0) fields.insert(plenko::ds::SPACES);
  if (request.folder_feature_size() > 0) fields.insert(plenko::ds::FOLDER_FEATURES);
  if (request.has_sort()) {
    AddSortFields(request.sort().type(), &fields);
    if (request.sort().folders_first()) fields.insert(plenko::ds::MIME_TYPE);
  }
  if (include_requested_fields) {
    for (int field : request.field()) fields.insert(static_cast<Field>(field));
  }
  return fields;
}

bool QueryFieldsAreIn(const ItemQueryRequest& request, const std::set<Field>& fields,
                      bool include_requested_fields) {
  if (fields.empty()) return true;
  for (Field field : FieldsNeededByQuery(request, include_requested_fields)) {
    if (fields.count(field) == 0) return false;
  }
  return true;
}

const std::set<Field>& ItemsTableFields() {
  static const std::set<Field>* const fields = new std::set<Field>{
      plenko::ds::CREATE_DATE_MILLIS,
      plenko::ds::EXPLICITLY_TRASHED,
      plenko::ds::FOLDER_FEATURES,
      plenko::ds::HIDDEN,
      plenko::ds::ID,
      plenko::ds::LAST_VIEWED_BY_ME_DATE_MILLIS,
      plenko::ds::LAST_VIEWED_BY_ME_OR_CREATED_DATE_MILLIS,
      plenko::ds::MIME_TYPE,
      plenko::ds::SHORTCUT_TARGET_MIME_TYPE,
      plenko::ds::MODIFIED_BY_ME_DATE_MILLIS,
      plenko::ds::MODIFIED_DATE_MILLIS,
      plenko::ds::OWNED_BY_ME,
      plenko::ds::OWNERS,
      plenko::ds::PARENTS,
      plenko::ds::QUOTA_BYTES_USED,
      plenko::ds::RECENCY_DATE_MILLIS,
      plenko::ds::SHARED_WITH_ME_DATE_MILLIS,
      plenko::ds::SPACES,
      plenko::ds::STARRED,
      plenko::ds::TITLE,
      plenko::ds::TRASHED,
      plenko::ds::TRASHED_DATE_MILLIS,
  };
  return *fields;
}

std::set<Field> GetDefaultItemFields(const options::InitializeOptions& options) {
  std::set<Field> fields;
  for (int field : options.default_field()) fields.insert(static_cast<Field>(field));
  fields.insert({plenko::ds::VERSION, plenko::ds::ETAG, plenko::ds::FILE_SIZE, plenko::ds::ID,
                 plenko::ds::MODIFIED_DATE_MILLIS, plenko::ds::PARENTS, plenko::ds::SUBSCRIBED,
                 plenko::ds::PASSIVELY_SUBSCRIBED, plenko::ds::TITLE, plenko::ds::TRASHED,
                 plenko::ds::EXPLICITLY_TRASHED, plenko::ds::OWNED_BY_ME, plenko::ds::EDITABLE,
                 plenko::ds::CAN_MODIFY_CONTENT, plenko::ds::CONTENT_RESTRICTION_READ_ONLY,
                 plenko::ds::MIME_TYPE, plenko::ds::SHORTCUT_TARGET_MIME_TYPE,
                 plenko::ds::HAS_OWN_PERMISSIONS});
  if (options.schema_group() != options::FS) {
    fields.insert({plenko::ds::PRIMARY_SYNC_PARENT, plenko::ds::CONTAINS_UNSUBSCRIBED_CHILDREN});
  }
  if (options.enable_subfolder_sharing()) {
    fields.insert({plenko::ds::CAN_SHARE_CHILD_FILES, plenko::ds::CAN_SHARE_CHILD_FOLDERS});
  }
  return fields;
}

std::set<Field> GetDefaultFields(const options::InitializeOptions& options) {
  std::set<Field> fields;
  for (int field : options.default_team_plenko_field()) fields.insert(static_cast<Field>(field));
  fields.insert({plenko::ds::ID, plenko::ds::NAME, plenko::ds::CREATE_DATE_MILLIS,
                 plenko::ds::COLOR_RGB, plenko::ds::BACKGROUND_IMAGE_LINK,
                 plenko::ds::PRIMARY_DOMAIN_NAME, plenko::ds::ORGANIZATION_DISPLAY_NAME,
                 plenko::ds::CAPABILITIES, plenko::ds::RESTRICTIONS,
                 plenko::ds::RESTRICTIONS_OVERRIDE, plenko::ds::TRUSTED, plenko::ds::MEMBER_COUNT,
                 plenko::ds::TP_HIDDEN, plenko::ds::USER_ENTRY_COUNT,
                 plenko::ds::GROUP_ENTRY_COUNT});
  return fields;
}

bool HasTeamPlenkoRootField(const std::set<Field>& fields) {
  for (Field field : {plenko::ds::NAME, plenko::ds::COLOR_RGB, plenko::ds::BACKGROUND_IMAGE_LINK,
                      plenko::ds::RESTRICTIONS_OVERRIDE, plenko::ds::TRUSTED,
                      plenko::ds::MEMBER_COUNT, plenko::ds::TP_HIDDEN,
                      plenko::ds::USER_ENTRY_COUNT, plenko::ds::GROUP_ENTRY_COUNT}) {
    if (fields.count(field) > 0) return true;
  }
  return false;
}

namespace {

void SetRequiredDefaults(google::protobuf::Message* message) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Descriptor* descriptor = message->GetDescriptor();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int j = 0; j < reflection->FieldSize(*message, field); ++j) {
          SetRequiredDefaults(reflection->MutableRepeatedMessage(message, field, j));
        }
      } else if (field->is_required() || reflection->HasField(*message, field)) {
        SetRequiredDefaults(reflection->MutableMessage(message, field));
      }
      continue;
    }
    if (!field->is_required() || reflection->HasField(*message, field)) continue;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(message, field, field->default_value_int32());
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(message, field, field->default_value_int64());
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        reflection->SetUInt32(message, field, field->default_value_uint32());
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        reflection->SetUInt64(message, field, field->default_value_uint64());
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(message, field, field->default_value_double());
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        reflection->SetFloat(message, field, field->default_value_float());
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        reflection->SetBool(message, field, field->default_value_bool());
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        reflection->SetEnum(message, field, field->default_value_enum());
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(message, field, field->default_value_string());
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
  }
}

}  // namespace

void SetUnsetRequiredFieldsToDefaults(plenko::ds::ItemQueryRequest* request) {
  SetRequiredDefaults(request);
}

}  // namespace ombrel
