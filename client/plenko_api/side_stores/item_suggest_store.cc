// The item-suggestion store over the service's item-suggestion API: the request body, and the
// reading of the answer's items, each of which must carry every member a suggestion needs.

#include "client/plenko_api/side_stores/item_suggest_store.h"

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"

namespace ombrel {
namespace {

using plenko::ds::ClientInfo;
using plenko::ds::Item;

bool IsTagPart(std::string_view part, size_t min_length, bool (*allowed)(unsigned char)) {
  if (part.size() < min_length || part.size() > 8) return false;
  for (char c : part) {
    if (!allowed(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsLetter(unsigned char c) { return absl::ascii_isalpha(c); }
bool IsLetterOrDigit(unsigned char c) { return absl::ascii_isalnum(c); }

bool HasAllFields(const ClientInfo& info) {
  return info.has_platform_type() && info.has_scenario_type() && info.has_language_code() &&
         info.has_request_type();
}

// The service accepts this single-quoted form; every value in it is an enumeration name, a number
// or a checked language code, so nothing needs escaping.
std::string QuickAccessBody(int max_items, const ClientInfo& info) {
  return absl::StrCat("{'item_type': 'PLENKO_ALL', 'max_suggestions': ", max_items,
                      ", 'client_info': {", "'scenario_type': '",
                      ClientInfo::ScenarioType_Name(info.scenario_type()), "', ",
                      "'platform_type': '", ClientInfo::PlatformType_Name(info.platform_type()),
                      "', ", "'request_type': '",
                      ClientInfo::RequestType_Name(info.request_type()), "', ",
                      "'language_code': '", info.language_code(), "'}}");
}

// A member read as text into `out`. False, after logging `missing`, when it is absent or null;
// false without a line when it holds an array or an object.
bool ReadText(const Json::Value& object, const char* name, const char* missing,
              std::string* out) {
  const Json::Value* value = object.find(name, name + strlen(name));
  if (value == nullptr || value->isNull()) {
    OMBREL_LOG(ERROR) << missing;
    return false;
  }
  if (value->isArray() || value->isObject()) return false;
  *out = value->asString();
  return true;
}

bool ParseItemFromJson(const Json::Value& element, Item* item) {
  if (element.isNull()) {
    OMBREL_LOG(ERROR) << "Null json_item";
    return false;
  }
  if (!element.isObject()) return false;
  std::string id;
  if (!ReadText(element, "itemId", "Null itemId.", &id)) return false;
  const Json::Value* plenko_item = element.find("plenkoItem", "plenkoItem" + strlen("plenkoItem"));
  if (plenko_item == nullptr || plenko_item->isNull()) {
    OMBREL_LOG(ERROR) << "Null plenko_item.";
    return false;
  }
  if (!plenko_item->isObject()) return false;
  std::string title;
  std::string mime_type;
  std::string reason;
  if (!ReadText(*plenko_item, "title", "Null title.", &title) ||
      !ReadText(*plenko_item, "mimeType", "Null mime_type.", &mime_type) ||
      !ReadText(element, "predictionReason", "Null predictionReason.", &reason)) {
    return false;
  }
  item->set_id(std::move(id));
  item->set_title(std::move(title));
  item->set_mime_type(std::move(mime_type));
  item->mutable_quick_access()->set_explanation_message(std::move(reason));
  item->set_partial(plenko::ds::PARTIAL_ITEM_SUGGEST);
  return true;
}

}  // namespace

bool IsSafeLanguageCode(std::string_view code) {
  const size_t first_end = std::min(code.find('-'), code.size());
  if (!IsTagPart(code.substr(0, first_end), 2, &IsLetter)) return false;
  size_t start = first_end;
  while (start < code.size()) {
    const size_t end = std::min(code.find('-', start + 1), code.size());
    if (!IsTagPart(code.substr(start + 1, end - start - 1), 1, &IsLetterOrDigit)) return false;
    start = end;
  }
  return true;
}

std::unique_ptr<ItemSuggestStore> ItemSuggestStore::Create(SimpleTransport* transport) {
  return std::make_unique<ItemSuggestStoreImpl>(transport);
}

ItemSuggestStoreImpl::ItemSuggestStoreImpl(SimpleTransport* transport,
                                           const SideServiceHosts& hosts)
    : transport_(transport), url_(hosts.item_suggest + "/v1/items") {}

void ItemSuggestStoreImpl::GetQuickAccessItems(int max_items, const ClientInfo& client_info,
                                               QuickAccessCallback callback) {
  if (!HasAllFields(client_info) || !IsSafeLanguageCode(client_info.language_code())) {
    callback(plenko::ds::INVALID_ARGUMENT, {});
    return;
  }
  transport_->SendHttpRequest(
      url_, kPost, "application/json", QuickAccessBody(max_items, client_info),
      [callback = std::move(callback)](plenko::ds::Status status, const std::string& body) {
        std::vector<Item> items;
        const plenko::ds::Status outcome = ParseItemsFromQuickAccessResponse(status, body, &items);
        callback(outcome, items);
      });
}

plenko::ds::Status ParseItemsFromQuickAccessResponse(plenko::ds::Status status,
                                                     const std::string& body,
                                                     std::vector<Item>* items) {
  if (status != plenko::ds::SUCCESS) return status;
  if (body.empty()) {
    OMBREL_LOG(ERROR) << "Empty response from QuickAccess API.";
    return plenko::ds::PLENKO_CLOUD_STORE_ERROR;
  }
  OMBREL_LOG(FINE) << "Parsing QuickAccess response: " << body;
  OMBREL_LOG(FINE) << "Parsing: \n" << body;
  json::Parser parser;
  parser.Parse(body);
  if (parser.failed()) {
    OMBREL_LOG(ERROR) << "Can not parse json: " << body << " error: " << parser.error();
    return plenko::ds::PLENKO_CLOUD_STORE_ERROR;
  }
  const Json::Value& root = parser.current();
  if (!root.isObject()) {
    OMBREL_LOG(ERROR) << "Invalid json: " << body;
    return plenko::ds::PLENKO_CLOUD_STORE_ERROR;
  }
  const Json::Value& elements = root["item"];
  if (!elements.isArray() && !elements.isObject()) return plenko::ds::SUCCESS;
  std::vector<Item> read;
  for (const Json::Value& element : elements) {
    if (!ParseItemFromJson(element, &read.emplace_back())) {
      OMBREL_LOG(ERROR) << "Can not parse json for item: " << element.toStyledString();
      return plenko::ds::PLENKO_CLOUD_STORE_ERROR;
    }
  }
  *items = std::move(read);
  return plenko::ds::SUCCESS;
}

}  // namespace ombrel
