// A page of 1000 file resources (about 90 keys each, as the service sends for a full field list)
// parsed into the file-list data class and converted into items, against a bare jsoncpp parse of
// the same bytes. The difference is what the REST model adds over parsing: the typed, type-checked
// reads of every key and the building of the items.

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <memory>
#include <string>

#include "apiclient/data/data_reader.h"
#include "client/plenko_api/plenko_util_file.h"
#include "client/plenko_api/v2/file.h"
#include "google/protobuf/repeated_ptr_field.h"

namespace ombrel {
namespace {

constexpr int kFiles = 1000;

// One file resource with the keys a full field list asks for.
std::string FileJson(int i) {
  const std::string id = "\"file" + std::to_string(i) + "\"";
  return R"({"kind":"plenko#file","id":)" + id + R"(,"title":"Quarterly report )" +
         std::to_string(i) + R"(.txt","mimeType":"text/plain",
    "labels":{"starred":false,"hidden":false,"trashed":false,"restricted":false,"viewed":true},
    "createdDate":"2021-03-04T05:06:07.123Z","modifiedDate":"2022-03-04T05:06:07.123Z",
    "modifiedByMeDate":"2022-03-04T05:06:07.123Z","lastViewedByMeDate":"2022-04-04T05:06:07.123Z",
    "sharedWithMeDate":"2021-05-04T05:06:07.123Z","serverCreatedDate":"2021-03-04T05:06:07.123Z",
    "headRevisionCreationDate":"2022-03-04T05:06:07.123Z","recency":"2022-04-04T05:06:07.123Z",
    "recencyReason":"viewedByMe","fileSize":"123456","quotaBytesUsed":"123456","version":"987",
    "thumbnailVersion":"3","folderColor":"0","recursiveFileSize":"0","recursiveFileCount":"0",
    "recursiveQuotaBytesUsed":"0","folderColorRgb":"#8f8f8f",
    "parents":[{"kind":"plenko#parentReference","id":"parent-folder-0001","isRoot":false}],
    "owners":[{"kind":"plenko#user","id":"0123456789","displayName":"Ann Example",
      "picture":{"url":"https://images.example/a/photo.jpg"},"emailAddress":"ann@example.com",
      "permissionId":"0123456789","isAuthenticatedUser":true}],
    "lastModifyingUser":{"kind":"plenko#user","id":"0123456789","displayName":"Ann Example",
      "emailAddress":"ann@example.com"},
    "alternateLink":"https://plenko.example/file/d/)" +
         std::to_string(i) + R"(/view","iconLink":"https://icons.example/text.png",
    "thumbnailLink":"https://thumbs.example/)" +
         std::to_string(i) + R"(","downloadUrl":"https://content.example/)" +
         std::to_string(i) + R"(",
    "shared":true,"explicitlyTrashed":false,"writersCanShare":true,"subscribed":true,
    "hasChildFolders":false,"flaggedForAbuse":false,"ownedByMe":true,"editable":true,
    "canComment":true,"hasThumbnail":true,"hasAugmentedPermissions":false,
    "ancestorHasAugmentedPermissions":false,"passivelySubscribed":false,
    "hasVisitorPermissions":false,"containsUnsubscribedChildren":false,
    "readersCanSeeComments":true,"hasLegacyBlobComments":false,
    "userPermission":{"role":"owner","type":"user"},"md5Checksum":"0123456789abcdef0123456789abcdef",
    "etag":"\"etag-value\"","fileExtension":"txt","primarySyncParentId":"parent-folder-0001",
    "headRevisionId":"0BwxyzRevision","spaces":["plenko"],"folderFeatures":[],
    "sourceAppId":"","creatorAppId":"","description":"A short description of the file.",
    "exportLinks":{},"imageMediaMetadata":{"width":640,"height":480,"rotation":0},
    "permissionsSummary":{"entryCount":3,"visibility":[{"type":"domain","domain":"example.com",
      "domainDisplayName":"Example","withLink":true}],
      "selectPermissions":[{"type":"user","userId":"1","name":"Bob","role":"writer",
      "emailAddress":"bob@example.com"}]},
    "capabilities":{"canAddChildren":false,"canComment":true,"canCopy":true,"canDelete":true,
      "canDownload":true,"canEdit":true,"canListChildren":false,"canManageMembers":false,
      "canShare":true,"canRename":true,"canPrint":true,"canTrash":true,"canUntrash":true,
      "canRemoveChildren":false,"canReadTeamPlenko":false,"canMoveItemIntoTeamPlenko":true,
      "canModifyContent":true,"canShareAsReader":true,"canShareAsWriter":true,
      "canRequestApproval":true,"canReadCategoryMetadata":true,"canRead":true,
      "canAddMyPlenkoParent":false,"canRemoveMyPlenkoParent":true},
    "contentRestrictions":[],"actionItems":[],"properties":[],"workspaceIds":[],
    "appliedCategories":[],"detectors":[],"authorizedAppIds":[],"customerId":"C0123",
    "primaryDomainName":"example.com","organizationDisplayName":"Example",
    "defaultOpenWithLink":"","pairedDocType":"wendal","resourceKey":"0-abcdefg",
    "linkShareMetadata":{"securityUpdateEligible":false,"securityUpdateEnabled":false}})";
}

std::string PageJson() {
  std::string page = R"({"kind":"plenko#fileList","nextPageToken":"token","items":[)";
  for (int i = 0; i < kFiles; ++i) {
    if (i > 0) page += ",";
    page += FileJson(i);
  }
  return page + "]}";
}

void BM_ParseAndConvertFilePage(benchmark::State& state) {
  const std::string page = PageJson();
  for (auto _ : state) {
    auto list = zarnok_plenko_api::FileList::NewCapsule();
    std::unique_ptr<zarnokapis_client::DataReader> reader(
        zarnokapis_client::NewInMemoryDataReader(page.data(), page.size()));
    if (!list->ParseFromReader(reader.get()).ok()) state.SkipWithError("page did not parse");
    google::protobuf::RepeatedPtrField<plenko::ds::Item> items;
    for (const auto& file : list->get_items()) ConvertFileToItem(file, false, items.Add());
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_ParseAndConvertFilePage)->Unit(benchmark::kMillisecond);

void BM_BareJsonParseOfSamePage(benchmark::State& state) {
  const std::string page = PageJson();
  Json::CharReaderBuilder builder;
  for (auto _ : state) {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(page.data(), page.data() + page.size(), &value, &errors)) {
      state.SkipWithError("page did not parse");
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_BareJsonParseOfSamePage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
