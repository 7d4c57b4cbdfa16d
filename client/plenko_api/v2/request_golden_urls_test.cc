// Golden URLs of every request class: the order of the query parameters is part of the wire
// format, so each class is checked with every parameter set (and with none) against the URL the
// service expects. Values: bools true, 32-bit integers -32, 64-bit integers -4294967297 (beyond
// 32 bits), strings "v w", the string list ["a", "b c"]; path values "a/b" and "c d"; the field
// mask items(id) as the one standard parameter.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apiclient/transport/fake_http_transport.h"
#include "client/plenko_api/v2/plenko_service.h"
#include "fs/core/fake_credential.h"
#include "gtest/gtest.h"

namespace zarnok_plenko_api {
namespace {

using RequestPtr = zarnokapis_client::CombraPtr<PlenkoServiceBaseRequest>;

#define ZPA_TEST_SET_BOOL(member) request->set_##member(true);
#define ZPA_TEST_SET_INT32(member) request->set_##member(-32);
#define ZPA_TEST_SET_INT64(member) request->set_##member(int64_t{-4294967297});
#define ZPA_TEST_SET_STRING(member) request->set_##member("v w");
#define ZPA_TEST_SET_STRING_LIST(member)                 \
  request->mutable_##member()->set(0, std::string("a")); \
  request->mutable_##member()->set(1, std::string("b c"));
#define ZPA_TEST_SET(type, member, wire, default_value) ZPA_TEST_SET_##type(member)

struct GoldenRow {
  const char* name;
  std::function<RequestPtr()> make_bare;
  std::function<RequestPtr()> make_full;
  const char* verb;
  const char* bare_url;
  const char* full_url;
};

#define ZPA_GOLDEN_ROW(Class, PARAMETERS, factory, verb, bare_url, full_url) \
  GoldenRow {                                                                \
#Class, [this]() -> RequestPtr { return service_.factory; },            \
        [this]() -> RequestPtr {                                             \
          zarnokapis_client::CombraPtr<Class> request = service_.factory;    \
          PARAMETERS(ZPA_TEST_SET)                                           \
          request->set_fields("items(id)");                                  \
          return request;                                                    \
        },                                                                   \
        verb, bare_url, full_url    \
  }

class RequestGoldenUrlTest : public ::testing::Test {
 protected:
  RequestGoldenUrlTest()
      : service_(std::make_unique<zarnokapis_client::FakeHttpTransport>(
            zarnokapis_client::HttpTransportOptions())) {
    service_.ResetServiceUrl("https://api.example/", kServicePath);
  }

  static std::string Url(PlenkoServiceBaseRequest* request) {
    std::string url;
    EXPECT_TRUE(request->ExpandUrl(request->url_template(), &url).ok());
    return url;
  }

  ombrel::FakeCredential credential_{"test"};
  PlenkoService service_;
};

TEST_F(RequestGoldenUrlTest, EveryClassWritesItsParametersInItsOrder) {
  const std::vector<GoldenRow> rows = {
      ZPA_GOLDEN_ROW(
          FilesResource_CopyMethod, ZPA_REQUEST_PARAMETERS_FILES_COPY,
          get_files().NewCopyRequest(&credential_, "a/b", *File::NewCapsule()), "POST",
          "https://api.example/plenko/v2internal/files/a%2Fb/copy",
          "https://api.example/plenko/v2internal/files/a%2Fb/"
          "copy?convert=true&convertTo=v%20w&copyComments=true&enforceSingleParent=true&"
          "errorRecovery=true&featureLabel=v%20w&includeBadgedLabels=true&includeLabels=v%20w&"
          "includePermissionsForView=v%20w&msSinceLastAttempt=-32&mutationPrecondition=true&ocr="
          "true&ocrLanguage=v%20w&openPlenko=true&pinned=true&reason=v%20w&retryCount=-32&"
          "revisionId=v%20w&supportsAllPlenkos=true&supportsTeamPlenkos=true&syncType=-32&"
          "timedTextLanguage=v%20w&timedTextTrackName=v%20w&updateViewedDate=true&"
          "useLegacyDomainPermissionBehavior=true&visibility=v%20w&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          FilesResource_DeleteMethod, ZPA_REQUEST_PARAMETERS_FILES_DELETE,
          get_files().NewDeleteRequest(&credential_, "a/b"), "DELETE",
          "https://api.example/plenko/v2internal/files/a%2Fb",
          "https://api.example/plenko/v2internal/files/"
          "a%2Fb?enforceSingleParent=true&errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt="
          "-32&mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
          "supportsAllPlenkos=true&supportsTeamPlenkos=true&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(FilesResource_GenerateIdsMethod, ZPA_REQUEST_PARAMETERS_FILES_GENERATE_IDS,
                     get_files().NewGenerateIdsRequest(&credential_), "GET",
                     "https://api.example/plenko/v2internal/files/generateIds",
                     "https://api.example/plenko/v2internal/files/"
                     "generateIds?errorRecovery=true&featureLabel=v%20w&maxResults=-32&"
                     "msSinceLastAttempt=-32&mutationPrecondition=true&openPlenko=true&reason=v%"
                     "20w&retryCount=-32&space=v%20w&syncType=-32&type=v%20w&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          FilesResource_GetMethod, ZPA_REQUEST_PARAMETERS_FILES_GET,
          get_files().NewGetRequest(&credential_, "a/b"), "GET",
          "https://api.example/plenko/v2internal/files/a%2Fb",
          "https://api.example/plenko/v2internal/files/"
          "a%2Fb?acknowledgeAbuse=true&allProperties=true&embedOrigin=v%20w&errorRecovery=true&"
          "expectedParentIds=v%20w&featureLabel=v%20w&fileScopeAppIds=v%20w&includeBadgedLabels="
          "true&includeLabels=v%20w&includePermissionsForView=v%20w&msSinceLastAttempt=-32&"
          "mutationPrecondition=true&openPlenko=true&projection=v%20w&reason=v%20w&"
          "rejectInefficientRequests=true&reportPermissionErrors=true&retryCount=-32&"
          "returnEfficiencyInfo=true&revisionId=v%20w&sources=v%20w&supportsAllPlenkos=true&"
          "supportsTeamPlenkos=true&syncType=-32&updateViewedDate=true&useDomainAdminAccess=true&"
          "useLegacyDomainPermissionBehavior=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          FilesResource_InsertMethod, ZPA_REQUEST_PARAMETERS_FILES_INSERT,
          get_files().NewInsertRequest(&credential_, *File::NewCapsule(), "", nullptr), "POST",
          "https://api.example/plenko/v2internal/files",
          "https://api.example/plenko/v2internal/"
          "files?convert=true&enforceSingleParent=true&errorRecovery=true&featureLabel=v%20w&"
          "includeBadgedLabels=true&includeLabels=v%20w&includePermissionsForView=v%20w&"
          "msSinceLastAttempt=-32&mutationPrecondition=true&ocr=true&ocrLanguage=v%20w&openPlenko="
          "true&pinned=true&reason=v%20w&retryCount=-32&storagePolicy=v%20w&supportsAllPlenkos="
          "true&supportsTeamPlenkos=true&syncType=-32&timedTextLanguage=v%20w&timedTextTrackName=v%"
          "20w&updateViewedDate=true&useContentAsIndexableText=true&"
          "useLegacyDomainPermissionBehavior=true&visibility=v%20w&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          FilesResource_ListMethod, ZPA_REQUEST_PARAMETERS_FILES_LIST,
          get_files().NewListRequest(&credential_), "GET",
          "https://api.example/plenko/v2internal/files",
          "https://api.example/plenko/v2internal/"
          "files?allProperties=true&appDataFilter=v%20w&corpora=v%20w&corpus=v%20w&plenkoId=v%20w&"
          "embedOrigin=v%20w&errorRecovery=true&featureLabel=v%20w&fileScopeAppIds=v%20w&"
          "includeBadgedLabels=true&includeEmbeds=true&includeItemsFromAllPlenkos=true&"
          "includeLabels=v%20w&includePermissionsForView=v%20w&includeTeamPlenkoItems=true&"
          "includeUnsubscribed=true&maxResults=-32&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&orderBy=v%20w&pageToken=v%20w&projection=v%20w&q=v%20w&"
          "rawUserQuery=v%20w&reason=v%20w&rejectInefficientRequests=true&retryCount=-32&"
          "returnEfficiencyInfo=true&reverseSort=true&searchSessionData=v%20w&secondarySortBy=v%"
          "20w&sortBy=v%20w&sources=v%20w&spaces=v%20w&supportsAllPlenkos=true&supportsTeamPlenkos="
          "true&syncType=-32&teamPlenkoId=v%20w&useLegacyDomainPermissionBehavior=true&fields="
          "items%28id%29"),
      ZPA_GOLDEN_ROW(FilesResource_ListCategoryMetadataMethod,
                     ZPA_REQUEST_PARAMETERS_FILES_LIST_CATEGORY_METADATA,
                     get_files().NewListCategoryMetadataRequest(&credential_, "a/b"), "GET",
                     "https://api.example/plenko/v2internal/files/a%2Fb/listCategoryMetadata",
                     "https://api.example/plenko/v2internal/files/a%2Fb/"
                     "listCategoryMetadata?maxResults=-32&pageToken=v%20w&supportsTeamPlenkos=true&"
                     "fields=items%28id%29"),
      ZPA_GOLDEN_ROW(FilesResource_RemoveMethod, ZPA_REQUEST_PARAMETERS_FILES_REMOVE,
                     get_files().NewRemoveRequest(&credential_, "a/b"), "POST",
                     "https://api.example/plenko/v2internal/files/a%2Fb/remove",
                     "https://api.example/plenko/v2internal/files/a%2Fb/"
                     "remove?enforceSingleParent=true&errorRecovery=true&featureLabel=v%20w&"
                     "includeBadgedLabels=true&includeLabels=v%20w&includePermissionsForView=v%20w&"
                     "msSinceLastAttempt=-32&mutationPrecondition=true&openPlenko=true&parentId=v%"
                     "20w&reason=v%20w&retryCount=-32&syncType=-32&"
                     "useLegacyDomainPermissionBehavior=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          FilesResource_UpdateMethod, ZPA_REQUEST_PARAMETERS_FILES_UPDATE,
          get_files().NewUpdateRequest(&credential_, "a/b", *File::NewCapsule(), "", nullptr),
          "PUT", "https://api.example/plenko/v2internal/files/a%2Fb",
          "https://api.example/plenko/v2internal/files/"
          "a%2Fb?addParents=v%20w&addWorkspaces=v%20w&baseRevision=v%20w&bypassMultiparentingCheck="
          "true&confirmed=true&convert=true&enforceSingleParent=true&errorRecovery=true&"
          "expectedParentIds=v%20w&featureLabel=v%20w&includeBadgedLabels=true&includeLabels=v%20w&"
          "includePermissionsForView=v%20w&languageCode=v%20w&modifiedDateBehavior=v%20w&"
          "msSinceLastAttempt=-32&mutationPrecondition=true&newRevision=true&ocr=true&ocrLanguage="
          "v%20w&openPlenko=true&pinned=true&precondition=v%20w&reason=v%20w&removeParents=v%20w&"
          "removeWorkspaces=v%20w&retryCount=-32&setModifiedDate=true&storagePolicy=v%20w&"
          "supportsAllPlenkos=true&supportsTeamPlenkos=true&syncType=-32&timedTextLanguage=v%20w&"
          "timedTextTrackName=v%20w&updateViewedDate=true&useContentAsIndexableText=true&"
          "useDomainAdminAccess=true&useLegacyDomainPermissionBehavior=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          ChangesResource_ListMethod, ZPA_REQUEST_PARAMETERS_CHANGES_LIST,
          get_changes().NewListRequest(&credential_), "GET",
          "https://api.example/plenko/v2internal/changes",
          "https://api.example/plenko/v2internal/"
          "changes?allProperties=true&appDataFilter=v%20w&plenkoId=v%20w&errorRecovery=true&"
          "featureLabel=v%20w&fileScopeAppIds=v%20w&filters=v%20w&includeBadgedLabels=true&"
          "includeCorpusRemovals=true&includeDeleted=true&includeEmbeddedItems=true&"
          "includeItemsFromAllPlenkos=true&includeLabels=v%20w&includePermissionsForView=v%20w&"
          "includeSubscribed=true&includeTeamPlenkoItems=true&maxResults=-32&msSinceLastAttempt=-"
          "32&mutationPrecondition=true&openPlenko=true&pageToken=v%20w&reason=v%20w&"
          "rejectInefficientRequests=true&retryCount=-32&returnEfficiencyInfo=true&sources=v%20w&"
          "spaces=v%20w&startChangeId=-4294967297&supportsAllPlenkos=true&supportsTeamPlenkos=true&"
          "syncType=-32&teamPlenkoId=v%20w&useLegacyDomainPermissionBehavior=true&fields=items%"
          "28id%29"),
      ZPA_GOLDEN_ROW(AboutResource_GetMethod, ZPA_REQUEST_PARAMETERS_ABOUT_GET,
                     get_about().NewGetRequest(&credential_), "GET",
                     "https://api.example/plenko/v2internal/about",
                     "https://api.example/plenko/v2internal/"
                     "about?errorRecovery=true&featureLabel=v%20w&includeSubscribed=true&"
                     "maxChangeIdCount=-4294967297&msSinceLastAttempt=-32&mutationPrecondition="
                     "true&openPlenko=true&reason=v%20w&retryCount=-32&startChangeId=-4294967297&"
                     "syncType=-32&userId=v%20w&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          AppsResource_ListMethod, ZPA_REQUEST_PARAMETERS_APPS_LIST,
          get_apps().NewListRequest(&credential_), "GET",
          "https://api.example/plenko/v2internal/apps",
          "https://api.example/plenko/v2internal/"
          "apps?appFilterExtensions=v%20w&appFilterMimeTypes=v%20w&appQueryScope=v%20w&"
          "errorRecovery=true&featureLabel=v%20w&includeHidden=true&languageCode=v%20w&"
          "msSinceLastAttempt=-32&mutationPrecondition=true&noCache=v%20w&openPlenko=true&reason=v%"
          "20w&retryCount=-32&syncType=-32&userAppGrantSource=v%20w&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(ApprovalsResource_CancelMethod, ZPA_REQUEST_PARAMETERS_COMMON,
                     get_approvals().NewCancelRequest(&credential_, "a/b", "c d",
                                                      *ApprovalEventRequest::NewCapsule()),
                     "POST",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/cancel",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/"
                     "cancel?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          ApprovalsResource_ChangeReviewersMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_approvals().NewChangeReviewersRequest(&credential_, "a/b", "c d",
                                                    *ApprovalChangeReviewers::NewCapsule()),
          "POST",
          "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/changeReviewers",
          "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/"
          "changeReviewers?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
          "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&"
          "fields=items%28id%29"),
      ZPA_GOLDEN_ROW(ApprovalsResource_CommentMethod, ZPA_REQUEST_PARAMETERS_COMMON,
                     get_approvals().NewCommentRequest(&credential_, "a/b", "c d",
                                                       *ApprovalEventRequest::NewCapsule()),
                     "POST",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/comment",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/"
                     "comment?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          ApprovalsResource_GetMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_approvals().NewGetRequest(&credential_, "a/b", "c d"), "GET",
          "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d",
          "https://api.example/plenko/v2internal/files/a%2Fb/approvals/"
          "c%20d?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(ApprovalsResource_InsertMethod, ZPA_REQUEST_PARAMETERS_COMMON,
                     get_approvals().NewInsertRequest(&credential_, "a/b", *Approval::NewCapsule()),
                     "POST", "https://api.example/plenko/v2internal/files/a%2Fb/approvals",
                     "https://api.example/plenko/v2internal/files/a%2Fb/"
                     "approvals?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(ApprovalsResource_ListMethod, ZPA_REQUEST_PARAMETERS_PAGED_LIST,
                     get_approvals().NewListRequest(&credential_, "a/b"), "GET",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals",
                     "https://api.example/plenko/v2internal/files/a%2Fb/"
                     "approvals?errorRecovery=true&featureLabel=v%20w&maxResults=-32&"
                     "msSinceLastAttempt=-32&mutationPrecondition=true&openPlenko=true&pageToken=v%"
                     "20w&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          ApprovalsResource_RecordDecisionMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_approvals().NewRecordDecisionRequest(&credential_, "a/b", "c d",
                                                   *ApprovalDecisionRequest::NewCapsule()),
          "POST",
          "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/recordDecision",
          "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/"
          "recordDecision?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
          "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&"
          "fields=items%28id%29"),
      ZPA_GOLDEN_ROW(ApprovalsResource_SetDueDateMethod, ZPA_REQUEST_PARAMETERS_COMMON,
                     get_approvals().NewSetDueDateRequest(&credential_, "a/b", "c d",
                                                          *ApprovalDueDate::NewCapsule()),
                     "POST",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/setDueDate",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/"
                     "setDueDate?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(ApprovaleventsResource_ListMethod, ZPA_REQUEST_PARAMETERS_PAGED_LIST,
                     get_approvalevents().NewListRequest(&credential_, "a/b", "c d"), "GET",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/events",
                     "https://api.example/plenko/v2internal/files/a%2Fb/approvals/c%20d/"
                     "events?errorRecovery=true&featureLabel=v%20w&maxResults=-32&"
                     "msSinceLastAttempt=-32&mutationPrecondition=true&openPlenko=true&pageToken=v%"
                     "20w&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          PlenkosResource_DeleteMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_plenkos().NewDeleteRequest(&credential_, "a/b"), "DELETE",
          "https://api.example/plenko/v2internal/plenkos/a%2Fb",
          "https://api.example/plenko/v2internal/plenkos/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(PlenkosResource_GetMethod, ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET,
                     get_plenkos().NewGetRequest(&credential_, "a/b"), "GET",
                     "https://api.example/plenko/v2internal/plenkos/a%2Fb",
                     "https://api.example/plenko/v2internal/plenkos/"
                     "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&useDomainAdminAccess=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          PlenkosResource_HideMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_plenkos().NewHideRequest(&credential_, "a/b"), "POST",
          "https://api.example/plenko/v2internal/plenkos/a%2Fb/hide",
          "https://api.example/plenko/v2internal/plenkos/a%2Fb/"
          "hide?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          PlenkosResource_InsertMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_plenkos().NewInsertRequest(&credential_, "a/b", *Plenko::NewCapsule()), "POST",
          "https://api.example/plenko/v2internal/plenkos/a%2Fb",
          "https://api.example/plenko/v2internal/plenkos/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          PlenkosResource_ListMethod, ZPA_REQUEST_PARAMETERS_SHARED_STORE_LIST,
          get_plenkos().NewListRequest(&credential_), "GET",
          "https://api.example/plenko/v2internal/plenkos",
          "https://api.example/plenko/v2internal/"
          "plenkos?errorRecovery=true&featureLabel=v%20w&maxResults=-32&msSinceLastAttempt=-32&"
          "mutationPrecondition=true&openPlenko=true&pageToken=v%20w&q=v%20w&reason=v%20w&"
          "retryCount=-32&syncType=-32&useDomainAdminAccess=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(PlenkosResource_UnhideMethod, ZPA_REQUEST_PARAMETERS_COMMON,
                     get_plenkos().NewUnhideRequest(&credential_, "a/b"), "POST",
                     "https://api.example/plenko/v2internal/plenkos/a%2Fb/unhide",
                     "https://api.example/plenko/v2internal/plenkos/a%2Fb/"
                     "unhide?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(PlenkosResource_UpdateMethod, ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET,
                     get_plenkos().NewUpdateRequest(&credential_, "a/b", *Plenko::NewCapsule()),
                     "PUT", "https://api.example/plenko/v2internal/plenkos/a%2Fb",
                     "https://api.example/plenko/v2internal/plenkos/"
                     "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&useDomainAdminAccess=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          TeamplenkosResource_DeleteMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_teamplenkos().NewDeleteRequest(&credential_, "a/b"), "DELETE",
          "https://api.example/plenko/v2internal/teamplenkos/a%2Fb",
          "https://api.example/plenko/v2internal/teamplenkos/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(TeamplenkosResource_GetMethod, ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET,
                     get_teamplenkos().NewGetRequest(&credential_, "a/b"), "GET",
                     "https://api.example/plenko/v2internal/teamplenkos/a%2Fb",
                     "https://api.example/plenko/v2internal/teamplenkos/"
                     "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&useDomainAdminAccess=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          TeamplenkosResource_HideMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_teamplenkos().NewHideRequest(&credential_, "a/b"), "POST",
          "https://api.example/plenko/v2internal/teamplenkos/a%2Fb/hide",
          "https://api.example/plenko/v2internal/teamplenkos/a%2Fb/"
          "hide?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          TeamplenkosResource_InsertMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_teamplenkos().NewInsertRequest(&credential_, "a/b", *TeamPlenko::NewCapsule()),
          "POST", "https://api.example/plenko/v2internal/teamplenkos/a%2Fb",
          "https://api.example/plenko/v2internal/teamplenkos/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          TeamplenkosResource_ListMethod, ZPA_REQUEST_PARAMETERS_SHARED_STORE_LIST,
          get_teamplenkos().NewListRequest(&credential_), "GET",
          "https://api.example/plenko/v2internal/teamplenkos",
          "https://api.example/plenko/v2internal/"
          "teamplenkos?errorRecovery=true&featureLabel=v%20w&maxResults=-32&msSinceLastAttempt=-32&"
          "mutationPrecondition=true&openPlenko=true&pageToken=v%20w&q=v%20w&reason=v%20w&"
          "retryCount=-32&syncType=-32&useDomainAdminAccess=true&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(TeamplenkosResource_UnhideMethod, ZPA_REQUEST_PARAMETERS_COMMON,
                     get_teamplenkos().NewUnhideRequest(&credential_, "a/b"), "POST",
                     "https://api.example/plenko/v2internal/teamplenkos/a%2Fb/unhide",
                     "https://api.example/plenko/v2internal/teamplenkos/a%2Fb/"
                     "unhide?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          TeamplenkosResource_UpdateMethod, ZPA_REQUEST_PARAMETERS_SHARED_STORE_GET,
          get_teamplenkos().NewUpdateRequest(&credential_, "a/b", *TeamPlenko::NewCapsule()), "PUT",
          "https://api.example/plenko/v2internal/teamplenkos/a%2Fb",
          "https://api.example/plenko/v2internal/teamplenkos/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&useDomainAdminAccess=true&"
          "fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          RevisionsResource_GetMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_revisions().NewGetRequest(&credential_, "a/b", "c d"), "GET",
          "https://api.example/plenko/v2internal/files/a%2Fb/revisions/c%20d",
          "https://api.example/plenko/v2internal/files/a%2Fb/revisions/"
          "c%20d?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(RevisionsResource_ListMethod, ZPA_REQUEST_PARAMETERS_REVISIONS_LIST,
                     get_revisions().NewListRequest(&credential_, "a/b"), "GET",
                     "https://api.example/plenko/v2internal/files/a%2Fb/revisions",
                     "https://api.example/plenko/v2internal/files/a%2Fb/"
                     "revisions?errorRecovery=true&featureLabel=v%20w&maxResults=-32&"
                     "msSinceLastAttempt=-32&mutationPrecondition=true&openPlenko=true&pageToken=v%"
                     "20w&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(SettingsResource_ListMethod, ZPA_REQUEST_PARAMETERS_SETTINGS_LIST,
                     get_settings().NewListRequest(&credential_), "GET",
                     "https://api.example/plenko/v2internal/settings",
                     "https://api.example/plenko/v2internal/"
                     "settings?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&namespace=a&namespace=b%20c&openPlenko=true&reason="
                     "v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          WorkspacesResource_DeleteMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_workspaces().NewDeleteRequest(&credential_, "a/b"), "DELETE",
          "https://api.example/plenko/v2internal/workspaces/a%2Fb",
          "https://api.example/plenko/v2internal/workspaces/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          WorkspacesResource_GetMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_workspaces().NewGetRequest(&credential_, "a/b"), "GET",
          "https://api.example/plenko/v2internal/workspaces/a%2Fb",
          "https://api.example/plenko/v2internal/workspaces/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(WorkspacesResource_InsertMethod, ZPA_REQUEST_PARAMETERS_COMMON,
                     get_workspaces().NewInsertRequest(&credential_, *Workspace::NewCapsule()),
                     "POST", "https://api.example/plenko/v2internal/workspaces",
                     "https://api.example/plenko/v2internal/"
                     "workspaces?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&"
                     "mutationPrecondition=true&openPlenko=true&reason=v%20w&retryCount=-32&"
                     "syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          WorkspacesResource_ListMethod, ZPA_REQUEST_PARAMETERS_WORKSPACES_LIST,
          get_workspaces().NewListRequest(&credential_), "GET",
          "https://api.example/plenko/v2internal/workspaces",
          "https://api.example/plenko/v2internal/"
          "workspaces?errorRecovery=true&featureLabel=v%20w&maxResults=-32&msSinceLastAttempt=-32&"
          "mutationPrecondition=true&openPlenko=true&orderBy=v%20w&pageToken=v%20w&q=v%20w&reason="
          "v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
      ZPA_GOLDEN_ROW(
          WorkspacesResource_UpdateMethod, ZPA_REQUEST_PARAMETERS_COMMON,
          get_workspaces().NewUpdateRequest(&credential_, "a/b", *Workspace::NewCapsule()), "PUT",
          "https://api.example/plenko/v2internal/workspaces/a%2Fb",
          "https://api.example/plenko/v2internal/workspaces/"
          "a%2Fb?errorRecovery=true&featureLabel=v%20w&msSinceLastAttempt=-32&mutationPrecondition="
          "true&openPlenko=true&reason=v%20w&retryCount=-32&syncType=-32&fields=items%28id%29"),
  };
  for (const GoldenRow& row : rows) {
    SCOPED_TRACE(row.name);
    RequestPtr bare = row.make_bare();
    EXPECT_EQ(bare->http_request()->http_method(), row.verb);
    EXPECT_EQ(Url(bare.get()), row.bare_url);
    EXPECT_EQ(Url(row.make_full().get()), row.full_url);
  }
}

}  // namespace
}  // namespace zarnok_plenko_api
