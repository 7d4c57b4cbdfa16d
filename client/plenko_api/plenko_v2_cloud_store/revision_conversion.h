// Conversion of the service's revision resource into the data service's revision message, for the
// revision listings and look-ups of the REST cloud store.
#ifndef CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_REVISION_CONVERSION_H_
#define CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_REVISION_CONVERSION_H_

#include "client/plenko_api/v2/file.h"
#include "dataservice/proto/revision.pb.h"

namespace ombrel {

// Fills `revision` from `resource`. The id, MIME type, last modifying user and modification time
// are always set (a missing or unreadable time gives -1000 ms; fractions of a second are dropped);
// the pinned flag, original name (cut to 4000 bytes), download URL (dropped and logged when longer
// than 4000 bytes) and size (0 when not a plain decimal) only when their keys are present.
void ConvertRevision(const zarnok_plenko_api::Revision& resource, plenko::ds::Revision* revision);

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_PLENKO_V2_CLOUD_STORE_REVISION_CONVERSION_H_
