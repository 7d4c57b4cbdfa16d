// The request classes of the "files" and "changes" resources: item listings, change polling,
// lookups by id, mutations, id generation and category metadata. Each class carries its verb,
// path template, path values and optional query parameters (request_parameter_lists.h); the
// answer is read by the caller into the data class named with each class. The classes are
// declared in full by `ZPA_REQUEST_CLASS` (request_parameters.h).
#ifndef CLIENT_PLENKO_API_V2_FILES_REQUESTS_H_
#define CLIENT_PLENKO_API_V2_FILES_REQUESTS_H_

#include <memory>
#include <string>
#include <string_view>

#include "apiclient/data/data_reader.h"
#include "apiclient/transport/media_uploader.h"
#include "client/plenko_api/v2/file.h"
#include "client/plenko_api/v2/plenko_service_request.h"

namespace zarnok_plenko_api {

// The media methods: uploads go below the URL root, plain calls to the method's own path.
inline const zarnokapis_client::MediaUploadSpec kFilesInsertUploadSpec(
    "/upload/plenko/v2internal/files", true);
inline const zarnokapis_client::MediaUploadSpec kFilesUpdateUploadSpec(
    "/upload/plenko/v2internal/files/{fileId}", true);

// POST files/{fileId}/copy with the new file's metadata; answers a File.
ZPA_REQUEST_CLASS(FilesResource_CopyMethod, "POST", "files/{fileId}/copy", ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_FILES_COPY, JSON, File)
// DELETE files/{fileId}; the answer is not read.
ZPA_REQUEST_CLASS(FilesResource_DeleteMethod, "DELETE", "files/{fileId}", ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_FILES_DELETE, NONE)
// GET files/generateIds; answers GeneratedIds.
ZPA_REQUEST_CLASS(FilesResource_GenerateIdsMethod, "GET", "files/generateIds",
                  ZPA_REQUEST_PATH_NONE, ZPA_REQUEST_PARAMETERS_FILES_GENERATE_IDS, NONE)
// GET files/{fileId}; answers a File.
ZPA_REQUEST_CLASS(FilesResource_GetMethod, "GET", "files/{fileId}", ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_FILES_GET, NONE)
// POST files with the metadata, or an upload of metadata and media when a media reader is
// given; answers a File.
ZPA_REQUEST_CLASS(FilesResource_InsertMethod, "POST", "files", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_FILES_INSERT, MEDIA, File, kFilesInsertUploadSpec)
// GET files; answers a FileList.
ZPA_REQUEST_CLASS(FilesResource_ListMethod, "GET", "files", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_FILES_LIST, NONE)
// GET files/{fileId}/listCategoryMetadata; answers a CategoryMetadataList. It has none of the
// eight common parameters.
ZPA_REQUEST_CLASS(FilesResource_ListCategoryMetadataMethod, "GET",
                  "files/{fileId}/listCategoryMetadata", ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_FILES_LIST_CATEGORY_METADATA, NONE)
// POST files/{fileId}/remove without body; answers a File.
ZPA_REQUEST_CLASS(FilesResource_RemoveMethod, "POST", "files/{fileId}/remove",
                  ZPA_REQUEST_PATH_FILE, ZPA_REQUEST_PARAMETERS_FILES_REMOVE, NONE)
// PUT files/{fileId} with the metadata, or an upload as for the insert; answers a File.
ZPA_REQUEST_CLASS(FilesResource_UpdateMethod, "PUT", "files/{fileId}", ZPA_REQUEST_PATH_FILE,
                  ZPA_REQUEST_PARAMETERS_FILES_UPDATE, MEDIA, File, kFilesUpdateUploadSpec)
// GET changes; answers a ChangeList.
ZPA_REQUEST_CLASS(ChangesResource_ListMethod, "GET", "changes", ZPA_REQUEST_PATH_NONE,
                  ZPA_REQUEST_PARAMETERS_CHANGES_LIST, NONE)

}  // namespace zarnok_plenko_api

#endif  // CLIENT_PLENKO_API_V2_FILES_REQUESTS_H_
