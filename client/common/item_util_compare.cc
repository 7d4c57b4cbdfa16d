// Item comparison, validation and the download rule (declared in item_util.h).

#include <cstdint>

#include "client/base/logging.h"
#include "client/common/item_util.h"

// The comparison covers fields that the schema marks deprecated: stored items still carry them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ombrel {
namespace {

using plenko::ds::Item;

// Repeated fields: same length and pairwise equal in order under `eq`.
template <typename Repeated, typename Eq>
bool RepeatedEqual(const Repeated& a, const Repeated& b, Eq eq) {
  if (a.size() != b.size()) return false;
  for (int i = 0; i < a.size(); ++i) {
    if (!eq(a.Get(i), b.Get(i))) return false;
  }
  return true;
}

template <typename Repeated>
bool RepeatedScalarEqual(const Repeated& a, const Repeated& b) {
  return RepeatedEqual(a, b, [](const auto& x, const auto& y) { return x == y; });
}

bool PermissionsEqual(const plenko::ds::Permission& a, const plenko::ds::Permission& b) {
  return a.type() == b.type() && a.id() == b.id();
}

bool ImagesEqual(const plenko::ds::Image& a, const plenko::ds::Image& b) {
  return a.date_millis() == b.date_millis() && a.width() == b.width() && a.height() == b.height() &&
         a.rotation() == b.rotation();
}

bool TeamPlenkoRootDataEqual(const plenko::ds::TeamPlenkoRootData& a,
                             const plenko::ds::TeamPlenkoRootData& b) {
  return a.theme_image_url() == b.theme_image_url() &&
         a.theme_image_grid_view_url() == b.theme_image_grid_view_url() &&
         a.theme_image_list_view_url() == b.theme_image_list_view_url() &&
         a.theme_color() == b.theme_color() && a.trusted() == b.trusted() &&
         a.hidden() == b.hidden();
}

bool OfflineDataEqual(const plenko::ds::OfflineData& a, const plenko::ds::OfflineData& b) {
  return a.available_offline() == b.available_offline() && a.local_only() == b.local_only() &&
         a.pinned() == b.pinned() &&
         a.has_unsaved_local_changes() == b.has_unsaved_local_changes() &&
         a.last_sync_start_time() == b.last_sync_start_time() &&
         a.last_sync_finish_time() == b.last_sync_finish_time() &&
         a.last_sync_succeeded() == b.last_sync_succeeded() &&
         a.has_undeliverable_local_changes() == b.has_undeliverable_local_changes();
}

bool VideosEqual(const plenko::ds::Video& a, const plenko::ds::Video& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         a.duration_millis() == b.duration_millis();
}

bool PeoplePredictEqual(const plenko::ds::PeoplePredict& a, const plenko::ds::PeoplePredict& b) {
  return PermissionsEqual(a.person(), b.person()) && a.reason() == b.reason() && a.url() == b.url();
}

bool ShortcutDetailsEqual(const plenko::ds::ShortcutDetails& a,
                          const plenko::ds::ShortcutDetails& b) {
  return a.target_id() == b.target_id() && a.target_stable_id() == b.target_stable_id() &&
         a.target_mime_type() == b.target_mime_type() &&
         a.target_lookup_status() == b.target_lookup_status() &&
         a.can_request_access_to_target() == b.can_request_access_to_target() &&
         a.target_resource_key() == b.target_resource_key();
}

bool EncryptionDetailsEqual(const plenko::ds::ClientEncryptionDetails& a,
                            const plenko::ds::ClientEncryptionDetails& b) {
  if (a.encryption_state() != b.encryption_state()) return false;
  if (a.has_decryption_metadata() != b.has_decryption_metadata()) return false;
  if (!a.has_decryption_metadata()) return true;
  const auto& x = a.decryption_metadata();
  const auto& y = b.decryption_metadata();
  return x.wrapped_key() == y.wrapped_key() && x.kacls_id() == y.kacls_id() &&
         x.aes_256_gcm_chunk_size() == y.aes_256_gcm_chunk_size() && x.jwt() == y.jwt() &&
         x.kacls_name() == y.kacls_name();
}

// The single fields that the service owns, compared by value through their accessors.
bool ScalarFieldsEqual(const Item& a, const Item& b) {
#define OMBREL_SAME(field) (a.field() == b.field())
  return OMBREL_SAME(id) && OMBREL_SAME(title) && OMBREL_SAME(mime_type) && OMBREL_SAME(starred) &&
         OMBREL_SAME(hidden) && OMBREL_SAME(trashed) && OMBREL_SAME(restricted) &&
         OMBREL_SAME(viewed) && OMBREL_SAME(create_date_millis) &&
         OMBREL_SAME(modified_date_millis) && OMBREL_SAME(modified_by_me_date_millis) &&
         OMBREL_SAME(last_viewed_by_me_date_millis) && OMBREL_SAME(file_size) &&
         OMBREL_SAME(open_url) && OMBREL_SAME(thumbnail_url) && OMBREL_SAME(icon_url) &&
         OMBREL_SAME(shared) && OMBREL_SAME(shared_with_me_date_millis) &&
         OMBREL_SAME(description) && OMBREL_SAME(user_role) && OMBREL_SAME(explicitly_trashed) &&
         OMBREL_SAME(quota_bytes_used) && OMBREL_SAME(shareable) && OMBREL_SAME(copyable) &&
         OMBREL_SAME(subscribed) && OMBREL_SAME(folder_color) && OMBREL_SAME(has_child_folder) &&
         OMBREL_SAME(flagged_for_abuse) && OMBREL_SAME(total_user_count) &&
         OMBREL_SAME(downloadable) && OMBREL_SAME(download_url) && OMBREL_SAME(creator_app_id) &&
         OMBREL_SAME(creator_app_value) && OMBREL_SAME(has_thumbnail) &&
         OMBREL_SAME(file_extension) && OMBREL_SAME(primary_sync_parent) &&
         OMBREL_SAME(md5_checksum) && OMBREL_SAME(partial) && OMBREL_SAME(zplus_media) &&
         OMBREL_SAME(sync_state) && OMBREL_SAME(etag) && OMBREL_SAME(is_tombstone) &&
         OMBREL_SAME(source_app_id) && OMBREL_SAME(owned_by_me) && OMBREL_SAME(editable) &&
         OMBREL_SAME(can_comment) && OMBREL_SAME(content_modified_millis) &&
         OMBREL_SAME(server_create_date_millis) && OMBREL_SAME(recency_date_millis) &&
         OMBREL_SAME(recency_date_reason) && OMBREL_SAME(team_plenko_id) && OMBREL_SAME(changed) &&
         OMBREL_SAME(version) && OMBREL_SAME(has_own_permissions) &&
         OMBREL_SAME(ancestor_has_own_permissions) && OMBREL_SAME(recursive_file_size) &&
         OMBREL_SAME(head_revision_id) && OMBREL_SAME(recursive_file_count) &&
         OMBREL_SAME(ombrel_item_origin) && OMBREL_SAME(folder_color_rgb) &&
         OMBREL_SAME(stable_id) && OMBREL_SAME(thumbnail_version) &&
         OMBREL_SAME(primary_domain_name) && OMBREL_SAME(organization_display_name) &&
         OMBREL_SAME(passively_subscribed) && OMBREL_SAME(trashed_date_millis) &&
         OMBREL_SAME(team_plenko_stable_id) && OMBREL_SAME(has_visitor_permissions) &&
         OMBREL_SAME(quarn_id) && OMBREL_SAME(paired_doc_type) && OMBREL_SAME(has_quillet_addon) &&
         OMBREL_SAME(contains_unsubscribed_children) && OMBREL_SAME(recursive_quota_bytes_used) &&
         OMBREL_SAME(readers_can_see_comments) && OMBREL_SAME(recursive_folder_count) &&
         OMBREL_SAME(default_open_with_link) && OMBREL_SAME(alternate_link) &&
         OMBREL_SAME(has_legacy_blob_comments) && OMBREL_SAME(published) &&
         OMBREL_SAME(published_url) && OMBREL_SAME(last_viewed_by_me_or_created_date_millis) &&
         OMBREL_SAME(approval_version) && OMBREL_SAME(lumbra_storage_policy) &&
         OMBREL_SAME(lumbra_compression_status) && OMBREL_SAME(customer_id) &&
         OMBREL_SAME(resource_key) && OMBREL_SAME(single_parent_id) &&
         OMBREL_SAME(single_parent_stable_id);
#undef OMBREL_SAME
}

bool RepeatedScalarFieldsEqual(const Item& a, const Item& b) {
  return RepeatedScalarEqual(a.parent(), b.parent()) &&
         RepeatedScalarEqual(a.parent_stable_id(), b.parent_stable_id()) &&
         RepeatedScalarEqual(a.folder_features(), b.folder_features()) &&
         RepeatedScalarEqual(a.sources(), b.sources()) &&
         RepeatedScalarEqual(a.detectors(), b.detectors()) &&
         RepeatedScalarEqual(a.blocking_detectors(), b.blocking_detectors()) &&
         RepeatedScalarEqual(a.warning_detectors(), b.warning_detectors()) &&
         RepeatedScalarEqual(a.workspace_id(), b.workspace_id()) &&
         RepeatedScalarEqual(a.workspace_stable_id(), b.workspace_stable_id()) &&
         RepeatedScalarEqual(a.applied_categories(), b.applied_categories()) &&
         RepeatedScalarEqual(a.authorized_app_ids(), b.authorized_app_ids());
}

bool MessageFieldsEqual(const Item& a, const Item& b) {
  return RepeatedEqual(a.owner(), b.owner(), PermissionsEqual) &&
         RepeatedEqual(a.user(), b.user(), PermissionsEqual) &&
         RepeatedEqual(a.visibility(), b.visibility(), PermissionsEqual) &&
         PermissionsEqual(a.last_modifying_user(), b.last_modifying_user()) &&
         PermissionsEqual(a.sharing_user(), b.sharing_user()) &&
         PermissionsEqual(a.creator(), b.creator()) &&
         PermissionsEqual(a.trashing_user(), b.trashing_user()) &&
         ImagesEqual(a.image(), b.image()) &&
         TeamPlenkoRootDataEqual(a.team_plenko_root_data(), b.team_plenko_root_data()) &&
         OfflineDataEqual(a.offline_data(), b.offline_data()) &&
         RepeatedEqual(a.spaces(), b.spaces(),
                       [](const auto& x, const auto& y) { return x.space() == y.space(); }) &&
         a.quick_access().explanation_message() == b.quick_access().explanation_message() &&
         VideosEqual(a.video(), b.video()) &&
         RepeatedEqual(a.people_predict(), b.people_predict(), PeoplePredictEqual) &&
         RestrictionsEqual(a.restrictions(), b.restrictions()) &&
         RepeatedEqual(a.properties(), b.properties(),
                       [](const auto& x, const auto& y) {
                         return x.key() == y.key() && x.value() == y.value() &&
                                x.visibility() == y.visibility();
                       }) &&
         RepeatedEqual(a.content_restrictions(), b.content_restrictions(),
                       [](const auto& x, const auto& y) {
                         return x.read_only() == y.read_only() && x.reason() == y.reason();
                       }) &&
         RepeatedEqual(a.approval_summaries(), b.approval_summaries(),
                       [](const auto& x, const auto& y) {
                         return x.id() == y.id() && x.status() == y.status();
                       }) &&
         ShortcutDetailsEqual(a.shortcut_details(), b.shortcut_details()) &&
         EncryptionDetailsEqual(a.client_encryption_details(), b.client_encryption_details()) &&
         a.link_share_metadata().security_update_eligible() ==
             b.link_share_metadata().security_update_eligible() &&
         a.link_share_metadata().security_update_enabled() ==
             b.link_share_metadata().security_update_enabled();
}

// Logs `message` at `location` (a line of ValidateItem), reports the failed check and answers
// false.
bool FailValidation(MetricsDelegate* metrics, uint32_t code, const std::string& message,
                    const Location& location) {
  OMBREL_LOG_WITH_LOCATION(ERROR, location) << message;
  ReportFailedCheck(metrics, code, "false", location);
  return false;
}

}  // namespace

bool ItemsEqual(const Item& a, const Item& b) {
  return ScalarFieldsEqual(a, b) && RepeatedScalarFieldsEqual(a, b) && MessageFieldsEqual(a, b);
}

bool LocalPropertyMatches(const plenko::ds::LocalOnlyProperty& wanted, const Item& item) {
  const plenko::ds::LocalOnlyProperty* found = FindLocalOnlyProperty(wanted.key(), item);
  if (found == nullptr) return false;
  if (wanted.has_string_value()) {
    return found->has_string_value() && found->string_value() == wanted.string_value();
  }
  if (wanted.has_bool_value()) {
    return found->has_bool_value() && found->bool_value() == wanted.bool_value();
  }
  if (wanted.has_int64_value()) {
    return found->has_int64_value() && found->int64_value() == wanted.int64_value();
  }
  return true;
}

bool ValidateItem(const Item& item, MetricsDelegate* metrics) {
  if (item.id().empty())
    return FailValidation(metrics, 1169892595u, "Item is missing item ID", OMBREL_FROM_HERE);
  if (item.title().empty())
    return FailValidation(metrics, 3683168782u, "Item is missing title", OMBREL_FROM_HERE);
  if (HasLocalContentSize(item)) {
    LocalContentEntry entry;
    if (LoadContentEntry(item, &entry) != plenko::ds::SUCCESS || !entry.has_id()) {
      return FailValidation(metrics, 4050189158u, "Item is missing content cache ID",
                            OMBREL_FROM_HERE);
    }
    if (entry.id() <= 0) {
      return FailValidation(metrics, 1655021834u,
                            "Item has invalid content cache ID: " + std::to_string(entry.id()),
                            OMBREL_FROM_HERE);
    }
  }
  if (!item.has_etag()) return true;
  if (!item.has_mime_type()) {
    return FailValidation(metrics, 1493525860u, "Cloud item is missing mime type",
                          OMBREL_FROM_HERE);
  }
  if (!IsHostedDocument(item) && item.mime_type() != kFolderMimeType &&
      item.mime_type() != kShortcutMimeType && !item.has_file_size()) {
    return FailValidation(metrics, 2844953144u, "Cloud item is missing file size",
                          OMBREL_FROM_HERE);
  }
  return true;
}

bool IsContentDownloadable(const Item& item) {
  const plenko::ds::Capabilities& capabilities = item.capabilities();
  if (capabilities.has_can_download() && !capabilities.can_download()) return false;
  if (IsHostedDocument(item)) return false;
  if (item.mime_type() == kFolderMimeType || item.mime_type() == kShortcutMimeType) return false;
  return item.restricted() ? item.editable() : true;
}

}  // namespace ombrel
