// Out-of-line special members of the batch element, so that its header needs only declarations of
// the request type it owns.

#include "client/common/cloud_data_source.h"

#include "client/proto/mutation.pb.h"

namespace ombrel {

CloudDataSource::BatchContext::BatchContext() = default;
CloudDataSource::BatchContext::BatchContext(BatchContext&&) noexcept = default;
CloudDataSource::BatchContext& CloudDataSource::BatchContext::operator=(BatchContext&&) noexcept =
    default;
CloudDataSource::BatchContext::~BatchContext() = default;

}  // namespace ombrel
