// The JSON body builders.
#include "client/plenko_api/plenko_util_no_combra/json_body.h"

#include <json/writer.h>

#include <memory>
#include <sstream>

namespace ombrel {
namespace json {

Json::Value MakeObject(std::initializer_list<Member> members) {
  Json::Value object(Json::objectValue);
  for (const Member& member : members) {
    if (member.second.isNull()) continue;
    object[member.first] = member.second;
  }
  if (object.empty()) return Json::Value();
  return object;
}

std::string WriteCompact(const Json::Value& value) {
  // Built once: the builder's settings never change, and newStreamWriter is const.
  static const Json::StreamWriterBuilder* const kBuilder = [] {
    auto* builder = new Json::StreamWriterBuilder();
    (*builder)["indentation"] = "";
    (*builder)["emitUTF8"] = false;
    return builder;
  }();
  std::ostringstream out;
  const std::unique_ptr<Json::StreamWriter> writer(kBuilder->newStreamWriter());
  writer->write(value, &out);
  out << '\n';
  return std::move(out).str();
}

}  // namespace json
}  // namespace ombrel
