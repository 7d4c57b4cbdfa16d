#include "client/sync/operation_text.h"

#include "google/protobuf/text_format.h"

namespace ombrel {
namespace sync {
namespace {

constexpr const char* kRedacted = "<redacted>";

}  // namespace

std::string OperationToLogText(const Operation& operation) {
  Operation copy = operation;
  for (auto& authorized : *copy.mutable_authorized_item_id()) {
    if (authorized.has_resource_key()) authorized.set_resource_key(kRedacted);
  }
  if (copy.content_upload().has_resumable_upload_url()) {
    copy.mutable_content_upload()->set_resumable_upload_url(kRedacted);
  }
  std::string text;
  google::protobuf::TextFormat::PrintToString(copy, &text);
  return text;
}

}  // namespace sync
}  // namespace ombrel
