#include "dataservice/util/query_hash.h"

#include "dataservice/proto/query.pb.h"
#include "dataservice/util/fingerprint.h"

namespace plenko::ds {

void NormalizeItemQueryForHash(ItemQueryRequest* query) {
  query->clear_request_descriptor();
  query->clear_field();
  // The deprecated flag is still carried and parsed; it never selects items.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  query->clear_efficient();
#pragma GCC diagnostic pop
  query->clear_limit();
  for (ParentSpec& parent : *query->mutable_parent()) {
    if (parent.has_stable_id()) parent.set_value("");
  }
  if (query->has_workspace_stable_id()) query->clear_workspace_id();
}

int64_t ItemQueryHash(ItemQueryRequest* query, std::string* proto_out) {
  NormalizeItemQueryForHash(query);
  std::string local;
  std::string* bytes = proto_out != nullptr ? proto_out : &local;
  bytes->clear();
  query->SerializePartialToString(bytes);
  const uint64_t fingerprint = Fingerprint64(*bytes);
  return fingerprint == ~uint64_t{0} ? 0 : static_cast<int64_t>(fingerprint);
}

}  // namespace plenko::ds
