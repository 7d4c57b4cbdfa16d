// Account metadata from the "about" resource: one table for the resource, small tables for the
// nested format, upload-size and role objects.

#include "client/plenko_api/plenko_util_no_combra/account.h"

#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/permissions.h"
#include "client/plenko_api/plenko_util_no_combra/plenko_util_no_combra.h"

// The quota's byte counts are deprecated at the service, yet they are what it sends and what the
// volume is sized from.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel::no_combra {
namespace {

using plenko::ds::Account;
using plenko::ds::UserMetadata;
using plenko::ds::UserMetadata_AdditionalRoleInfo;
using plenko::ds::UserMetadata_AdditionalRoleInfoSet;
using plenko::ds::UserMetadata_ExportFormat;
using plenko::ds::UserMetadata_ImportFormat;
using plenko::ds::UserMetadata_MaxUploadSize;

const json::FieldTable<UserMetadata_MaxUploadSize>& UploadSizeFields() {
  static const auto* const fields = new json::FieldTable<UserMetadata_MaxUploadSize>{
      {"type", &json::StrSetter<UserMetadata_MaxUploadSize, &UserMetadata_MaxUploadSize::set_type>},
      {"size",
       &Protobuf64Setter<UserMetadata_MaxUploadSize, &UserMetadata_MaxUploadSize::set_size>},
  };
  return *fields;
}

const json::FieldTable<UserMetadata_AdditionalRoleInfoSet>& RoleSetFields() {
  using Set = UserMetadata_AdditionalRoleInfoSet;
  static const auto* const fields = new json::FieldTable<Set>{
      {"primaryRole", &json::StrSetter<Set, &Set::set_primary_role>},
      {"additionalRoles", &StrArraySetter<Set, &Set::add_additional_role>},
  };
  return *fields;
}

const json::FieldTable<UserMetadata_AdditionalRoleInfo>& RoleInfoFields() {
  using Info = UserMetadata_AdditionalRoleInfo;
  static const auto* const fields = new json::FieldTable<Info>{
      {"type", &json::StrSetter<Info, &Info::set_type>},
      {"roleSets",
       &RepeatedSetter<Info, UserMetadata_AdditionalRoleInfoSet, &Info::add_additional_role_info_set,
                       &TableWalker<UserMetadata_AdditionalRoleInfoSet, &RoleSetFields>>},
  };
  return *fields;
}

void SetRootFolderId(json::Parser* parser, Account* account) {
  json::StrSetter<UserMetadata, &UserMetadata::set_root_folder_id>(parser,
                                                                    account->mutable_metadata());
}

// Only the exact word "UNLIMITED" is unlimited; every other value, "POOLED" included, reads as
// limited.
void SetQuotaType(json::Parser* parser, Account* account) {
  const bool unlimited = parser->GetStringOr("") == "UNLIMITED";
  account->mutable_metadata()->mutable_quota()->set_quota_type(unlimited ? UserMetadata::UNLIMITED
                                                                         : UserMetadata::LIMITED);
}

// One new entry of a metadata list per array element (an element that is not an object leaves an
// empty entry); the metadata is made present only by a first element.
template <typename Entry, Entry* (UserMetadata::*Add)(), const json::FieldTable<Entry>& (*Table)()>
void MetadataListSetter(json::Parser* parser, Account* account) {
  parser->ForEachElement(
      [&] { json::ParseFields(parser, Table(), (account->mutable_metadata()->*Add)()); });
}

const json::FieldTable<Account>& AccountFields() {
  using Quota = plenko::ds::UserMetadata_Quota;
  static const auto* const fields = new json::FieldTable<Account>{
      {"rootFolderId", &SetRootFolderId},
      {"quotaBytesUsed", &QuotaSetter<&Quota::set_quota_bytes_used>},
      {"quotaBytesTotal", &QuotaSetter<&Quota::set_quota_bytes_total>},
      {"quotaBytesUsedAggregate", &QuotaSetter<&Quota::set_quota_bytes_used_aggregate>},
      {"quotaType", &SetQuotaType},
      {"importFormats",
       &MetadataListSetter<UserMetadata_ImportFormat, &UserMetadata::add_import_format,
                           &GetImportExportFields<UserMetadata_ImportFormat>>},
      {"exportFormats",
       &MetadataListSetter<UserMetadata_ExportFormat, &UserMetadata::add_export_format,
                           &GetImportExportFields<UserMetadata_ExportFormat>>},
      {"maxUploadSizes",
       &MetadataListSetter<UserMetadata_MaxUploadSize, &UserMetadata::add_max_upload_size,
                           &UploadSizeFields>},
      {"additionalRoleInfo",
       &MetadataListSetter<UserMetadata_AdditionalRoleInfo, &UserMetadata::add_additional_role_info,
                           &RoleInfoFields>},
      {"user", &SubMessageSetter<Account, plenko::ds::Permission, &Account::mutable_user,
                                 &ParseUser>},
  };
  return *fields;
}

}  // namespace

template <typename Format>
const json::FieldTable<Format>& GetImportExportFields() {
  static const auto* const fields = new json::FieldTable<Format>{
      {"source", &json::StrSetter<Format, &Format::set_source>},
      {"targets", &StrArraySetter<Format, &Format::add_target>},
  };
  return *fields;
}

template const json::FieldTable<UserMetadata_ImportFormat>& GetImportExportFields();
template const json::FieldTable<UserMetadata_ExportFormat>& GetImportExportFields();

bool ParseAccount(json::Parser* parser, Account* account) {
  json::ParseFields(parser, AccountFields(), account);
  return !parser->failed();
}

void FillUserAccountResponse(const HttpResponse& response, plenko::ds::UserAccountResponse* out) {
  const plenko::ds::ExtendedStatus& status = response.extended_status;
  out->set_status(status.status());
  if (!status.message().empty()) out->set_error_message(status.message());
  Account* account = out->mutable_account();
  if (status.status() != plenko::ds::SUCCESS) return;
  json::Parser parser;
  parser.Parse(response.body.data(), response.body.size());
  if (ParseAccount(&parser, account)) return;
  account->Clear();
  out->set_status(plenko::ds::PLENKO_CLOUD_STORE_ERROR);
  out->set_error_message("Unreadable account answer: " + parser.error());
}

plenko::ds::Status RootIdFromAccountResponse(const plenko::ds::UserAccountResponse& response,
                                             std::string* root_id) {
  root_id->clear();
  if (response.status() != plenko::ds::SUCCESS) return response.status();
  const std::string& id = response.account().metadata().root_folder_id();
  if (id.empty()) {
    OMBREL_LOG(ERROR) << "Got empty root ID";
    return plenko::ds::UNAVAILABLE_RESOURCE;
  }
  *root_id = id;
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel::no_combra
