// Constructors of the request classes of the "files" and "changes" resources.
#include "client/plenko_api/v2/files_requests.h"

#include <utility>

#include "client/plenko_api/v2/plenko_service.h"

namespace zarnok_plenko_api {

FilesResource_CopyMethod::FilesResource_CopyMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, const File& body)
    : PlenkoServiceBaseRequest(service, credential, "POST", "files/{fileId}/copy"),
      file_id_(file_id) {
  SetJsonBody(body);
}

FilesResource_DeleteMethod::FilesResource_DeleteMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id)
    : PlenkoServiceBaseRequest(service, credential, "DELETE", "files/{fileId}"),
      file_id_(file_id) {}

FilesResource_GenerateIdsMethod::FilesResource_GenerateIdsMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files/generateIds") {}

FilesResource_GetMethod::FilesResource_GetMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files/{fileId}"), file_id_(file_id) {}

FilesResource_InsertMethod::FilesResource_InsertMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    const File& body, std::string_view media_content_type,
    std::unique_ptr<zarnokapis_client::DataReader> media_content_reader)
    : PlenkoServiceBaseRequest(service, credential, "POST", "files") {
  SetMetadataAndMedia(service, kFilesInsertUploadSpec, "files", body, media_content_type,
                      std::move(media_content_reader));
}

FilesResource_ListMethod::FilesResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files") {}

FilesResource_ListCategoryMetadataMethod::FilesResource_ListCategoryMetadataMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id)
    : PlenkoServiceBaseRequest(service, credential, "GET", "files/{fileId}/listCategoryMetadata"),
      file_id_(file_id) {}

FilesResource_RemoveMethod::FilesResource_RemoveMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id)
    : PlenkoServiceBaseRequest(service, credential, "POST", "files/{fileId}/remove"),
      file_id_(file_id) {}

FilesResource_UpdateMethod::FilesResource_UpdateMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential,
    std::string_view file_id, const File& body, std::string_view media_content_type,
    std::unique_ptr<zarnokapis_client::DataReader> media_content_reader)
    : PlenkoServiceBaseRequest(service, credential, "PUT", "files/{fileId}"), file_id_(file_id) {
  SetMetadataAndMedia(service, kFilesUpdateUploadSpec, "files/{fileId}", body, media_content_type,
                      std::move(media_content_reader));
}

ChangesResource_ListMethod::ChangesResource_ListMethod(
    const PlenkoService* service, zarnokapis_client::AuthorizationCredential* credential)
    : PlenkoServiceBaseRequest(service, credential, "GET", "changes") {}

}  // namespace zarnok_plenko_api
