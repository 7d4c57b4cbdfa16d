#include "dataservice/util/redacted_text.h"

#include <set>

#include <google/protobuf/text_format.h>

#include "apps/framework/logging/proto/logging_annotations.pb.h"
#include "storage/quessa/annotations/proto/semantic_annotations.pb.h"

namespace plenko::ds {
namespace {

namespace pb = ::google::protobuf;

class MaskingPrinter : public pb::TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& value,
                   pb::TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintString(value.empty() ? "\"\"" : "\"<redacted>\"");
  }
  void PrintBytes(const std::string& value,
                  pb::TextFormat::BaseTextGenerator* generator) const override {
    PrintString(value, generator);
  }
};

// Registers a masking printer for every redacted field reachable from `type`. Message types
// recurse (an Item holds an Item through its shortcut), so each type is visited once.
void RegisterMasks(const pb::Descriptor* type, std::set<const pb::Descriptor*>* visited,
                   pb::TextFormat::Printer* printer) {
  if (!visited->insert(type).second) return;
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* field = type->field(i);
    if (IsRedactedField(*field)) printer->RegisterFieldValuePrinter(field, new MaskingPrinter);
    if (field->message_type() != nullptr) RegisterMasks(field->message_type(), visited, printer);
  }
}

std::string Print(const pb::Message& message, bool single_line) {
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  printer.SetUseUtf8StringEscaping(true);
  std::set<const pb::Descriptor*> visited;
  RegisterMasks(message.GetDescriptor(), &visited, &printer);
  std::string out;
  printer.PrintToString(message, &out);
  if (single_line && !out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool IsRedactedField(const pb::FieldDescriptor& field) {
  if (field.cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) return false;
  const pb::FieldOptions& options = field.options();
  return options.GetExtension(::apps::framework::logging::redact_from_log) ||
         options.GetExtension(::quessa::semantic_type) == ::quessa::ST_SENSITIVE_ID;
}

std::string RedactedDebugString(const pb::Message& message) { return Print(message, false); }

std::string RedactedShortDebugString(const pb::Message& message) { return Print(message, true); }

}  // namespace plenko::ds
