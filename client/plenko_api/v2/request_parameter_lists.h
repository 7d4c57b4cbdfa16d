// The optional query parameters of each REST request class, in the class's fixed order, which is
// the order of its have-bits and of its query (part of the wire format). Each list calls P with
// (type tag, member name, wire name, default); see request_parameters.h. A parameter that the
// service gives no default is zeroed here; it is never sent before it is set.
//
// The eight parameters that every class but the category-metadata listing carries:
// errorRecovery, featureLabel, msSinceLastAttempt, mutationPrecondition, openPlenko, reason,
// retryCount and syncType. Lists that hold them and nothing else are shared.
#ifndef CLIENT_PLENKO_API_V2_REQUEST_PARAMETER_LISTS_H_
#define CLIENT_PLENKO_API_V2_REQUEST_PARAMETER_LISTS_H_

// The standard parameters of every request, written after the class's own.
#define ZPA_REQUEST_PARAMETERS_STANDARD(P)   \
  P(STRING, alt, "alt", "json")              \
  P(STRING, fields, "fields", "")            \
  P(STRING, key, "key", "")                  \
  P(STRING, oauth_token, "oauth_token", "")  \
  P(BOOL, pretty_print, "prettyPrint", true) \
  P(STRING, quota_user, "quotaUser", "")     \
  P(STRING, user_ip, "userIp", "")

#define ZPA_REQUEST_PARAMETERS_FILES_COPY(P)                                                \
  P(BOOL, convert, "convert", false)                                                        \
  P(STRING, convert_to, "convertTo", "")                                                    \
  P(BOOL, copy_comments, "copyComments", false)                                             \
  P(BOOL, enforce_single_parent, "enforceSingleParent", false)                              \
  P(BOOL, error_recovery, "errorRecovery", false)                                           \
  P(STRING, feature_label, "featureLabel", "")                                              \
  P(BOOL, include_badged_labels, "includeBadgedLabels", false)                              \
  P(STRING, include_labels, "includeLabels", "")                                            \
  P(STRING, include_permissions_for_view, "includePermissionsForView", "")                  \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)                                  \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)                             \
  P(BOOL, ocr, "ocr", false)                                                                \
  P(STRING, ocr_language, "ocrLanguage", "")                                                \
  P(BOOL, open_plenko, "openPlenko", false)                                                 \
  P(BOOL, pinned, "pinned", false)                                                          \
  P(STRING, reason, "reason", "")                                                           \
  P(INT32, retry_count, "retryCount", 0)                                                    \
  P(STRING, revision_id, "revisionId", "")                                                  \
  P(BOOL, supports_all_plenkos, "supportsAllPlenkos", false)                                \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)                              \
  P(INT32, sync_type, "syncType", 0)                                                        \
  P(STRING, timed_text_language, "timedTextLanguage", "")                                   \
  P(STRING, timed_text_track_name, "timedTextTrackName", "")                                \
  P(BOOL, update_viewed_date, "updateViewedDate", true)                                     \
  P(BOOL, use_legacy_domain_permission_behavior, "useLegacyDomainPermissionBehavior", true) \
  P(STRING, visibility, "visibility", "DEFAULT")

#define ZPA_REQUEST_PARAMETERS_FILES_DELETE(P)                  \
  P(BOOL, enforce_single_parent, "enforceSingleParent", false)  \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(BOOL, supports_all_plenkos, "supportsAllPlenkos", false)    \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)  \
  P(INT32, sync_type, "syncType", 0)

#define ZPA_REQUEST_PARAMETERS_FILES_GENERATE_IDS(P)            \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(INT32, max_results, "maxResults", 10)                       \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(STRING, space, "space", "plenko")                           \
  P(INT32, sync_type, "syncType", 0)                            \
  P(STRING, type, "type", "")

#define ZPA_REQUEST_PARAMETERS_FILES_GET(P)                                \
  P(BOOL, acknowledge_abuse, "acknowledgeAbuse", false)                    \
  P(BOOL, all_properties, "allProperties", false)                          \
  P(STRING, embed_origin, "embedOrigin", "")                               \
  P(BOOL, error_recovery, "errorRecovery", false)                          \
  P(STRING, expected_parent_ids, "expectedParentIds", "")                  \
  P(STRING, feature_label, "featureLabel", "")                             \
  P(STRING, file_scope_app_ids, "fileScopeAppIds", "")                     \
  P(BOOL, include_badged_labels, "includeBadgedLabels", false)             \
  P(STRING, include_labels, "includeLabels", "")                           \
  P(STRING, include_permissions_for_view, "includePermissionsForView", "") \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)                 \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)            \
  P(BOOL, open_plenko, "openPlenko", false)                                \
  P(STRING, projection, "projection", "")                                  \
  P(STRING, reason, "reason", "")                                          \
  P(BOOL, reject_inefficient_requests, "rejectInefficientRequests", false) \
  P(BOOL, report_permission_errors, "reportPermissionErrors", false)       \
  P(INT32, retry_count, "retryCount", 0)                                   \
  P(BOOL, return_efficiency_info, "returnEfficiencyInfo", false)           \
  P(STRING, revision_id, "revisionId", "")                                 \
  P(STRING, sources, "sources", "")                                        \
  P(BOOL, supports_all_plenkos, "supportsAllPlenkos", false)               \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)             \
  P(INT32, sync_type, "syncType", 0)                                       \
  P(BOOL, update_viewed_date, "updateViewedDate", false)                   \
  P(BOOL, use_domain_admin_access, "useDomainAdminAccess", false)          \
  P(BOOL, use_legacy_domain_permission_behavior, "useLegacyDomainPermissionBehavior", true)

#define ZPA_REQUEST_PARAMETERS_FILES_INSERT(P)                                              \
  P(BOOL, convert, "convert", false)                                                        \
  P(BOOL, enforce_single_parent, "enforceSingleParent", false)                              \
  P(BOOL, error_recovery, "errorRecovery", false)                                           \
  P(STRING, feature_label, "featureLabel", "")                                              \
  P(BOOL, include_badged_labels, "includeBadgedLabels", false)                              \
  P(STRING, include_labels, "includeLabels", "")                                            \
  P(STRING, include_permissions_for_view, "includePermissionsForView", "")                  \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)                                  \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)                             \
  P(BOOL, ocr, "ocr", false)                                                                \
  P(STRING, ocr_language, "ocrLanguage", "")                                                \
  P(BOOL, open_plenko, "openPlenko", false)                                                 \
  P(BOOL, pinned, "pinned", false)                                                          \
  P(STRING, reason, "reason", "")                                                           \
  P(INT32, retry_count, "retryCount", 0)                                                    \
  P(STRING, storage_policy, "storagePolicy", "")                                            \
  P(BOOL, supports_all_plenkos, "supportsAllPlenkos", false)                                \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)                              \
  P(INT32, sync_type, "syncType", 0)                                                        \
  P(STRING, timed_text_language, "timedTextLanguage", "")                                   \
  P(STRING, timed_text_track_name, "timedTextTrackName", "")                                \
  P(BOOL, update_viewed_date, "updateViewedDate", true)                                     \
  P(BOOL, use_content_as_indexable_text, "useContentAsIndexableText", false)                \
  P(BOOL, use_legacy_domain_permission_behavior, "useLegacyDomainPermissionBehavior", true) \
  P(STRING, visibility, "visibility", "DEFAULT")

#define ZPA_REQUEST_PARAMETERS_FILES_LIST(P)                                   \
  P(BOOL, all_properties, "allProperties", false)                              \
  P(STRING, app_data_filter, "appDataFilter", "ALL_FILES")                     \
  P(STRING, corpora, "corpora", "")                                            \
  P(STRING, corpus, "corpus", "")                                              \
  P(STRING, plenko_id, "plenkoId", "")                                         \
  P(STRING, embed_origin, "embedOrigin", "")                                   \
  P(BOOL, error_recovery, "errorRecovery", false)                              \
  P(STRING, feature_label, "featureLabel", "")                                 \
  P(STRING, file_scope_app_ids, "fileScopeAppIds", "")                         \
  P(BOOL, include_badged_labels, "includeBadgedLabels", false)                 \
  P(BOOL, include_embeds, "includeEmbeds", false)                              \
  P(BOOL, include_items_from_all_plenkos, "includeItemsFromAllPlenkos", false) \
  P(STRING, include_labels, "includeLabels", "")                               \
  P(STRING, include_permissions_for_view, "includePermissionsForView", "")     \
  P(BOOL, include_team_plenko_items, "includeTeamPlenkoItems", false)          \
  P(BOOL, include_unsubscribed, "includeUnsubscribed", false)                  \
  P(INT32, max_results, "maxResults", 100)                                     \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)                     \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)                \
  P(BOOL, open_plenko, "openPlenko", false)                                    \
  P(STRING, order_by, "orderBy", "")                                           \
  P(STRING, page_token, "pageToken", "")                                       \
  P(STRING, projection, "projection", "")                                      \
  P(STRING, q, "q", "")                                                        \
  P(STRING, raw_user_query, "rawUserQuery", "")                                \
  P(STRING, reason, "reason", "")                                              \
  P(BOOL, reject_inefficient_requests, "rejectInefficientRequests", false)     \
  P(INT32, retry_count, "retryCount", 0)                                       \
  P(BOOL, return_efficiency_info, "returnEfficiencyInfo", false)               \
  P(BOOL, reverse_sort, "reverseSort", false)                                  \
  P(STRING, search_session_data, "searchSessionData", "")                      \
  P(STRING, secondary_sort_by, "secondarySortBy", "")                          \
  P(STRING, sort_by, "sortBy", "")                                             \
  P(STRING, sources, "sources", "")                                            \
  P(STRING, spaces, "spaces", "")                                              \
  P(BOOL, supports_all_plenkos, "supportsAllPlenkos", false)                   \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)                 \
  P(INT32, sync_type, "syncType", 0)                                           \
  P(STRING, team_plenko_id, "teamPlenkoId", "")                                \
  P(BOOL, use_legacy_domain_permission_behavior, "useLegacyDomainPermissionBehavior", true)

#define ZPA_REQUEST_PARAMETERS_FILES_LIST_CATEGORY_METADATA(P) \
  P(INT32, max_results, "maxResults", 0)                       \
  P(STRING, page_token, "pageToken", "")                       \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)

#define ZPA_REQUEST_PARAMETERS_FILES_REMOVE(P)                             \
  P(BOOL, enforce_single_parent, "enforceSingleParent", false)             \
  P(BOOL, error_recovery, "errorRecovery", false)                          \
  P(STRING, feature_label, "featureLabel", "")                             \
  P(BOOL, include_badged_labels, "includeBadgedLabels", false)             \
  P(STRING, include_labels, "includeLabels", "")                           \
  P(STRING, include_permissions_for_view, "includePermissionsForView", "") \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)                 \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)            \
  P(BOOL, open_plenko, "openPlenko", false)                                \
  P(STRING, parent_id, "parentId", "")                                     \
  P(STRING, reason, "reason", "")                                          \
  P(INT32, retry_count, "retryCount", 0)                                   \
  P(INT32, sync_type, "syncType", 0)                                       \
  P(BOOL, use_legacy_domain_permission_behavior, "useLegacyDomainPermissionBehavior", true)

#define ZPA_REQUEST_PARAMETERS_FILES_UPDATE(P)                               \
  P(STRING, add_parents, "addParents", "")                                   \
  P(STRING, add_workspaces, "addWorkspaces", "")                             \
  P(STRING, base_revision, "baseRevision", "")                               \
  P(BOOL, bypass_multiparenting_check, "bypassMultiparentingCheck", false)   \
  P(BOOL, confirmed, "confirmed", true)                                      \
  P(BOOL, convert, "convert", false)                                         \
  P(BOOL, enforce_single_parent, "enforceSingleParent", false)               \
  P(BOOL, error_recovery, "errorRecovery", false)                            \
  P(STRING, expected_parent_ids, "expectedParentIds", "")                    \
  P(STRING, feature_label, "featureLabel", "")                               \
  P(BOOL, include_badged_labels, "includeBadgedLabels", false)               \
  P(STRING, include_labels, "includeLabels", "")                             \
  P(STRING, include_permissions_for_view, "includePermissionsForView", "")   \
  P(STRING, language_code, "languageCode", "")                               \
  P(STRING, modified_date_behavior, "modifiedDateBehavior", "")              \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)                   \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)              \
  P(BOOL, new_revision, "newRevision", true)                                 \
  P(BOOL, ocr, "ocr", false)                                                 \
  P(STRING, ocr_language, "ocrLanguage", "")                                 \
  P(BOOL, open_plenko, "openPlenko", false)                                  \
  P(BOOL, pinned, "pinned", false)                                           \
  P(STRING, precondition, "precondition", "")                                \
  P(STRING, reason, "reason", "")                                            \
  P(STRING, remove_parents, "removeParents", "")                             \
  P(STRING, remove_workspaces, "removeWorkspaces", "")                       \
  P(INT32, retry_count, "retryCount", 0)                                     \
  P(BOOL, set_modified_date, "setModifiedDate", false)                       \
  P(STRING, storage_policy, "storagePolicy", "")                             \
  P(BOOL, supports_all_plenkos, "supportsAllPlenkos", false)                 \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)               \
  P(INT32, sync_type, "syncType", 0)                                         \
  P(STRING, timed_text_language, "timedTextLanguage", "")                    \
  P(STRING, timed_text_track_name, "timedTextTrackName", "")                 \
  P(BOOL, update_viewed_date, "updateViewedDate", true)                      \
  P(BOOL, use_content_as_indexable_text, "useContentAsIndexableText", false) \
  P(BOOL, use_domain_admin_access, "useDomainAdminAccess", false)            \
  P(BOOL, use_legacy_domain_permission_behavior, "useLegacyDomainPermissionBehavior", true)

#define ZPA_REQUEST_PARAMETERS_CHANGES_LIST(P)                                 \
  P(BOOL, all_properties, "allProperties", false)                              \
  P(STRING, app_data_filter, "appDataFilter", "ALL_FILES")                     \
  P(STRING, plenko_id, "plenkoId", "")                                         \
  P(BOOL, error_recovery, "errorRecovery", false)                              \
  P(STRING, feature_label, "featureLabel", "")                                 \
  P(STRING, file_scope_app_ids, "fileScopeAppIds", "")                         \
  P(STRING, filters, "filters", "")                                            \
  P(BOOL, include_badged_labels, "includeBadgedLabels", false)                 \
  P(BOOL, include_corpus_removals, "includeCorpusRemovals", false)             \
  P(BOOL, include_deleted, "includeDeleted", true)                             \
  P(BOOL, include_embedded_items, "includeEmbeddedItems", false)               \
  P(BOOL, include_items_from_all_plenkos, "includeItemsFromAllPlenkos", false) \
  P(STRING, include_labels, "includeLabels", "")                               \
  P(STRING, include_permissions_for_view, "includePermissionsForView", "")     \
  P(BOOL, include_subscribed, "includeSubscribed", true)                       \
  P(BOOL, include_team_plenko_items, "includeTeamPlenkoItems", false)          \
  P(INT32, max_results, "maxResults", 100)                                     \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)                     \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)                \
  P(BOOL, open_plenko, "openPlenko", false)                                    \
  P(STRING, page_token, "pageToken", "")                                       \
  P(STRING, reason, "reason", "")                                              \
  P(BOOL, reject_inefficient_requests, "rejectInefficientRequests", false)     \
  P(INT32, retry_count, "retryCount", 0)                                       \
  P(BOOL, return_efficiency_info, "returnEfficiencyInfo", false)               \
  P(STRING, sources, "sources", "")                                            \
  P(STRING, spaces, "spaces", "")                                              \
  P(INT64, start_change_id, "startChangeId", 0)                                \
  P(BOOL, supports_all_plenkos, "supportsAllPlenkos", false)                   \
  P(BOOL, supports_team_plenkos, "supportsTeamPlenkos", false)                 \
  P(INT32, sync_type, "syncType", 0)                                           \
  P(STRING, team_plenko_id, "teamPlenkoId", "")                                \
  P(BOOL, use_legacy_domain_permission_behavior, "useLegacyDomainPermissionBehavior", true)

#define ZPA_REQUEST_PARAMETERS_ABOUT_GET(P)                     \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(BOOL, include_subscribed, "includeSubscribed", true)        \
  P(INT64, max_change_id_count, "maxChangeIdCount", 1)          \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(INT64, start_change_id, "startChangeId", 0)                 \
  P(INT32, sync_type, "syncType", 0)                            \
  P(STRING, user_id, "userId", "")

#define ZPA_REQUEST_PARAMETERS_APPS_LIST(P)                     \
  P(STRING, app_filter_extensions, "appFilterExtensions", "")   \
  P(STRING, app_filter_mime_types, "appFilterMimeTypes", "")    \
  P(STRING, app_query_scope, "appQueryScope", "USER_APP_GRANT") \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(BOOL, include_hidden, "includeHidden", false)               \
  P(STRING, language_code, "languageCode", "")                  \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(STRING, no_cache, "noCache", "")                            \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(INT32, sync_type, "syncType", 0)                            \
  P(STRING, user_app_grant_source, "userAppGrantSource", "AUTHORIZED,INSTALLED")

// The paged listings of approvals, approval events and revisions; only the default page size
// differs.
#define ZPA_REQUEST_PARAMETERS_PAGED_LIST_OF(P, max_results_default) \
  P(BOOL, error_recovery, "errorRecovery", false)                    \
  P(STRING, feature_label, "featureLabel", "")                       \
  P(INT32, max_results, "maxResults", max_results_default)           \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)           \
  P(BOOL, mutation_precondition, "mutationPrecondition", false)      \
  P(BOOL, open_plenko, "openPlenko", false)                          \
  P(STRING, page_token, "pageToken", "")                             \
  P(STRING, reason, "reason", "")                                    \
  P(INT32, retry_count, "retryCount", 0)                             \
  P(INT32, sync_type, "syncType", 0)
#define ZPA_REQUEST_PARAMETERS_PAGED_LIST(P) ZPA_REQUEST_PARAMETERS_PAGED_LIST_OF(P, 0)
#define ZPA_REQUEST_PARAMETERS_REVISIONS_LIST(P) ZPA_REQUEST_PARAMETERS_PAGED_LIST_OF(P, 200)

#define ZPA_REQUEST_PARAMETERS_SHARED_STORE_LIST(P)             \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(INT32, max_results, "maxResults", 10)                       \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, page_token, "pageToken", "")                        \
  P(STRING, q, "q", "")                                         \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(INT32, sync_type, "syncType", 0)                            \
  P(BOOL, use_domain_admin_access, "useDomainAdminAccess", false)

#define ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET(P)              \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(INT32, sync_type, "syncType", 0)                            \
  P(BOOL, use_domain_admin_access, "useDomainAdminAccess", false)

#define ZPA_REQUEST_PARAMETERS_SETTINGS_LIST(P)                 \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(STRING_LIST, namespaces, "namespace", )                     \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(INT32, sync_type, "syncType", 0)

#define ZPA_REQUEST_PARAMETERS_WORKSPACES_LIST(P)               \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(INT32, max_results, "maxResults", 100)                      \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, order_by, "orderBy", "")                            \
  P(STRING, page_token, "pageToken", "")                        \
  P(STRING, q, "q", "")                                         \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(INT32, sync_type, "syncType", 0)

#define ZPA_REQUEST_PARAMETERS_COMMON(P)                        \
  P(BOOL, error_recovery, "errorRecovery", false)               \
  P(STRING, feature_label, "featureLabel", "")                  \
  P(INT32, ms_since_last_attempt, "msSinceLastAttempt", 0)      \
  P(BOOL, mutation_precondition, "mutationPrecondition", false) \
  P(BOOL, open_plenko, "openPlenko", false)                     \
  P(STRING, reason, "reason", "")                               \
  P(INT32, retry_count, "retryCount", 0)                        \
  P(INT32, sync_type, "syncType", 0)

#endif  // CLIENT_PLENKO_API_V2_REQUEST_PARAMETER_LISTS_H_
