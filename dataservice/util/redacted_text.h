// Text forms of data-store messages for logs and traces, with credentials masked.
//
// Resource keys grant access to link-shared items: they must never reach a log line, a trace or a
// feedback report in the clear. A field is masked when its schema marks it `redact_from_log` or
// classifies it as a sensitive personal identifier (semantic type 1200). That covers the keys of
// AuthorizedItemId and WrappedResourceKey and also the copies that items carry (`resource_key` of
// Item, `target_resource_key` of ShortcutDetails), at any depth of the message. A masked value
// prints as "<redacted>"; an empty one prints as it is, so a log still tells present from absent.
//
// Thread-safe; each call builds its own printer.
#ifndef DATASERVICE_UTIL_REDACTED_TEXT_H_
#define DATASERVICE_UTIL_REDACTED_TEXT_H_

#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace plenko::ds {

// Multi-line text format, like Message::DebugString.
std::string RedactedDebugString(const google::protobuf::Message& message);

// One-line text format, like Message::ShortDebugString.
std::string RedactedShortDebugString(const google::protobuf::Message& message);

// Whether the field's value is masked in the text forms above.
bool IsRedactedField(const google::protobuf::FieldDescriptor& field);

}  // namespace plenko::ds

#endif  // DATASERVICE_UTIL_REDACTED_TEXT_H_
