// Ten thousand File resources read into items (the parse and every member through the file
// table), against a bare JSON parse of the same bytes. The difference is what the field tables
// add: one hash probe per member, the setters and the item messages.

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <memory>
#include <string>
#include <vector>

#include "client/plenko_api/plenko_util_no_combra/file_resource.h"

namespace ombrel {
namespace {

constexpr int kFiles = 10000;

std::string FileJson(int i) {
  const std::string n = std::to_string(i);
  return R"({"kind":"plenko#file","id":"file)" + n + R"(","title":"Quarterly report )" + n +
         R"(.txt","mimeType":"text/plain","parents":[{"id":"folder1"}],)"
         R"("labels":{"starred":false,"hidden":false,"trashed":false,"restricted":false,)"
         R"("viewed":true},"createdDate":"2020-01-02T03:04:05.678Z",)"
         R"("modifiedDate":"2021-03-04T05:06:07.890Z","fileSize":")" +
         n + R"(","md5Checksum":"0123456789abcdef0123456789abcdef","etag":"\"e)" + n +
         R"(\"","version":"42","owners":[{"displayName":"Ann","emailAddress":"ann@example.com",)"
         R"("id":"u1","picture":{"url":"https://example.com/p"}}],)"
         R"("lastModifyingUser":{"displayName":"Ann","id":"u1"},"shared":false,)"
         R"("capabilities":{"canEdit":true,"canComment":true,"canCopy":true,"canShare":true,)"
         R"("canDownload":true,"canRename":true,"canTrash":true,"canDelete":true},)"
         R"("spaces":["plenko"],"headRevisionId":"rev)" +
         n + R"(","alternateLink":"https://example.com/f)" + n + R"("})";
}

std::string FilePage() {
  std::string page = R"({"kind":"plenko#fileList","items":[)";
  for (int i = 0; i < kFiles; ++i) {
    if (i > 0) page += ",";
    page += FileJson(i);
  }
  return page + "]}";
}

void BM_ParseFilePageIntoItems(benchmark::State& state) {
  const std::string page = FilePage();
  for (auto _ : state) {
    json::Parser parser;
    parser.Parse(page);
    std::vector<plenko::ds::Item> items;
    items.reserve(kFiles);
    parser.set_current(parser.current()["items"]);
    parser.ForEachElement([&] {
      items.emplace_back();
      no_combra::ParseFile(&parser, &items.back());
    });
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ParseFilePageIntoItems);

void BM_BareJsonParse(benchmark::State& state) {
  const std::string page = FilePage();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  for (auto _ : state) {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    benchmark::DoNotOptimize(reader->parse(page.data(), page.data() + page.size(), &root, &errors));
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_BareJsonParse);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
