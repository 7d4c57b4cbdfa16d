// Request bodies and common parameters of the REST cloud store's mutations.
#include "client/plenko_api/plenko_v2_cloud_store/mutation_request_bodies.h"

#include <cstdint>
#include <string>

#include "absl/strings/str_cat.h"
#include "apiclient/transport/http_request.h"
#include "client/base/logging.h"
#include "client/common/item_util.h"
#include "client/common/metrics_delegate.h"
#include "client/plenko_api/plenko_util_no_combra/request_helpers.h"
#include "client/plenko_api/plenko_util_time.h"

namespace ombrel {
namespace {

// Site codes of the body checks.
constexpr uint32_t kLocalParentCheck = 0x20204001;
constexpr uint32_t kLocalShortcutTargetCheck = 0x20204002;
constexpr uint32_t kSingleContentRestrictionCheck = 0x20204003;

// Calls `set` with the date-time of `millis`, unless `millis` stands for no date.
template <typename Setter>
void SetDateUnlessMissing(int64_t millis, Setter set) {
  if (IsMissingDateMillis(millis)) return;
  set(MillisToDateTime(millis));
}

// Touching the labels at all would write them, as null when nothing is set: a field the request
// leaves unset stays out of the body, so the service keeps its value.
void FillLabels(const MutateItemRequest& request, zarnok_plenko_api::File* file) {
  if (!request.has_starred() && !request.has_trashed()) return;
  zarnok_plenko_api::File::FileLabels labels = file->mutable_labels();
  if (request.has_starred()) labels.set_starred(request.starred());
  if (request.has_trashed()) labels.set_trashed(request.trashed());
}

void FillDates(const MutateItemRequest& request, zarnok_plenko_api::File* file) {
  if (request.has_create_date_millis()) {
    SetDateUnlessMissing(request.create_date_millis(),
                         [file](const auto& date) { file->set_created_date(date); });
  }
  if (request.has_modified_date_millis()) {
    SetDateUnlessMissing(request.modified_date_millis(),
                         [file](const auto& date) { file->set_modified_date(date); });
  }
  if (request.has_last_viewed_by_me_date_millis()) {
    SetDateUnlessMissing(request.last_viewed_by_me_date_millis(),
                         [file](const auto& date) { file->set_last_viewed_by_me_date(date); });
  }
}

void FillFolderColors(const MutateItemRequest& request, zarnok_plenko_api::File* file) {
  if (request.has_folder_color()) file->set_folder_color(request.folder_color());
  if (request.has_subscribed()) file->set_subscribed(request.subscribed());
  if (request.has_folder_color_rgb()) {
    // An out-of-range colour is logged by the conversion and sent as no colour at all.
    const std::string rgb = no_combra::CheckingIntToRgbString(request.folder_color_rgb());
    if (!rgb.empty()) file->set_folder_color_rgb(rgb);
  }
}

void FillParentsAndFeatures(const MutateItemRequest& request, MetricsDelegate* metrics_delegate,
                            zarnok_plenko_api::File* file) {
  if (request.parent_size() > 0) {
    auto parents = file->mutable_parents();
    for (const std::string& parent : request.parent()) {
      if (IsLocalId(parent)) {
        OMBREL_LOG(ERROR) << "Mutate request contains local parent ID";
        OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kLocalParentCheck);
      }
      parents.mutable_get(parents.size()).set_id(parent);
    }
  }
  if (request.folder_features_size() > 0) {
    auto features = file->mutable_folder_features();
    for (const std::string& feature : request.folder_features()) {
      features.set(features.size(), feature);
    }
  }
  if (request.has_shortcut_target_id()) {
    if (IsLocalId(request.shortcut_target_id())) {
      OMBREL_LOG(ERROR) << "Mutate request contains local shortcut target ID";
      OMBREL_CHECK_WITH_CODE(metrics_delegate, false, kLocalShortcutTargetCheck);
    }
    file->mutable_shortcut_details().set_target_id(request.shortcut_target_id());
  }
}

void FillRestrictingUser(const plenko::ds::Permission& user, zarnok_plenko_api::User body) {
  if (user.has_id()) body.set_id(user.id());
  if (user.has_email()) body.set_email_address(user.email());
  if (user.has_domain()) body.set_domain(user.domain());
  if (user.has_is_me()) body.set_is_authenticated_user(user.is_me());
}

void FillContentRestrictions(const MutateItemRequest& request, MetricsDelegate* metrics_delegate,
                             zarnok_plenko_api::File* file) {
  if (request.content_restrictions_size() == 0) return;
  OMBREL_CHECK_WITH_CODE(metrics_delegate, request.content_restrictions_size() <= 1,
                         kSingleContentRestrictionCheck);
  auto restrictions = file->mutable_content_restrictions();
  for (const plenko::ds::ContentRestriction& restriction : request.content_restrictions()) {
    zarnok_plenko_api::ContentRestriction body = restrictions.mutable_get(restrictions.size());
    if (restriction.has_read_only()) body.set_read_only(restriction.read_only());
    if (restriction.has_reason()) body.set_reason(restriction.reason());
    if (restriction.has_restriction_date_millis()) {
      SetDateUnlessMissing(restriction.restriction_date_millis(),
                           [&body](const auto& date) { body.set_restriction_date(date); });
    }
    if (restriction.has_restricting_user()) {
      FillRestrictingUser(restriction.restricting_user(), body.mutable_restricting_user());
    }
  }
}

// The members both shared-store generations name alike.
template <typename Body>
void FillSharedStoreCommon(const MutateItemRequest& request, Body* body) {
  if (!request.title().empty()) body->set_name(request.title());
  if (request.has_theme_image_id()) body->set_theme_id(request.theme_image_id());
}

template <typename Restrictions>
void FillSharedStoreRestrictions(const MutateItemRequest& request, Restrictions restrictions) {
  if (request.has_copy_requires_writer_permission()) {
    restrictions.set_copy_requires_writer_permission(request.copy_requires_writer_permission());
  }
  if (request.has_disallow_plenko_desk()) {
    restrictions.set_disallow_plenko_desk(request.disallow_plenko_desk());
  }
  if (request.has_domain_users_only()) {
    restrictions.set_domain_users_only(request.domain_users_only());
  }
}

bool HasSharedStoreRestriction(const MutateItemRequest& request) {
  return request.has_copy_requires_writer_permission() || request.has_disallow_plenko_desk() ||
         request.has_domain_users_only() || request.has_team_members_only();
}

}  // namespace

void FillFileFromMutateRequest(const MutateItemRequest& request, MetricsDelegate* metrics_delegate,
                               zarnok_plenko_api::File* file) {
  if (!request.title().empty()) file->set_title(request.title());
  if (request.has_description()) file->set_description(request.description());
  FillLabels(request, file);
  if (request.has_mime_type()) file->set_mime_type(request.mime_type());
  FillDates(request, file);
  FillFolderColors(request, file);
  FillParentsAndFeatures(request, metrics_delegate, file);
  FillContentRestrictions(request, metrics_delegate, file);
}

void FillPlenkoFromMutateRequest(const MutateItemRequest& request,
                                 zarnok_plenko_api::Plenko* body) {
  FillSharedStoreCommon(request, body);
  if (!HasSharedStoreRestriction(request)) return;
  auto restrictions = body->mutable_restrictions();
  FillSharedStoreRestrictions(request, restrictions);
  if (request.has_team_members_only()) {
    restrictions.set_plenko_members_only(request.team_members_only());
  }
}

void FillTeamPlenkoFromMutateRequest(const MutateItemRequest& request,
                                     zarnok_plenko_api::TeamPlenko* body) {
  FillSharedStoreCommon(request, body);
  if (!HasSharedStoreRestriction(request)) return;
  auto restrictions = body->mutable_restrictions();
  FillSharedStoreRestrictions(request, restrictions);
  if (request.has_team_members_only()) {
    restrictions.set_team_members_only(request.team_members_only());
  }
}

std::string GenerateResourceKeyHeaderValue(const MutateItemRequest& request) {
  std::string value;
  for (const plenko_storage::AuthorizedItemId& linked : request.authorized_item_id()) {
    if (!linked.has_id() || !linked.has_resource_key()) continue;
    if (linked.id().empty()) {
      OMBREL_LOG(ERROR) << "Authorized item ID specifies an empty ID";
      continue;
    }
    if (linked.resource_key().empty()) {
      OMBREL_LOG(ERROR) << "Authorized item ID specifies an empty resource key";
      continue;
    }
    absl::StrAppend(&value, linked.id(), "/", linked.resource_key(), ";");
  }
  return value;
}

void AddResourceKeyHeader(const MutateItemRequest& request,
                          const options::InitializeOptions& options,
                          zarnokapis_client::HttpRequest* http_request) {
  if (options.disable_sending_resource_keys()) return;
  const std::string value = GenerateResourceKeyHeaderValue(request);
  if (!value.empty()) http_request->AddHeader(kResourceKeysHeader, value);
}

}  // namespace ombrel
