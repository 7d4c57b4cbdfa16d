#include "client/sync/content_context_impl.h"

#include "absl/strings/match.h"
#include "client/common/item_util.h"

namespace ombrel {
namespace sync {

ContentContextImpl::ContentContextImpl(Params params)
    : open_mode(params.open_mode),
      content_cache_id(params.content_cache_id),
      revision_id(std::move(params.revision_id)),
      revision_cloud_content_size(params.revision_cloud_content_size),
      content_cache_entry_size(params.content_cache_entry_size),
      can_modify_content(params.can_modify_content),
      has_local_content(params.has_local_content),
      is_downloadable(params.is_downloadable),
      has_swap_stable_id(params.has_swap_stable_id),
      title(std::move(params.title)),
      stable_id_(params.stable_id),
      file_extension_(std::move(params.file_extension)),
      in_shared_store_(params.in_shared_store) {
  if (!absl::StartsWith(params.item_id, kLocalIdPrefix)) cloud_item_id_ = std::move(params.item_id);
}

int64_t ContentContextImpl::write_buffer_size() const {
  int64_t size = 0;
  for (const Buffer& chunk : write_buffer) size += static_cast<int64_t>(chunk.size());
  return size;
}

}  // namespace sync
}  // namespace ombrel
