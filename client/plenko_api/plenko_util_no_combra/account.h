// The account's "about" resource read into a plenko::ds::Account: the signed-in user, the root
// folder's id, the storage quota, import and export formats, upload limits by type and the
// additional-role information. Each JSON member fills one field or one list; nothing is computed.
//
// The direct-JSON store's answers to the account and root-id requests are assembled here too, so
// that a garbled success answer and a missing root id come out as failures rather than as SUCCESS
// with an empty account.
//
// Tables are built once on first use and only read afterwards; any thread.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_ACCOUNT_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_ACCOUNT_H_

#include <string>

#include "client/plenko_api/plenko_util_no_combra/http_response.h"
#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/account.pb.h"

namespace ombrel::no_combra {

// Fills `account` from the resource at the parser's cursor. Lists append, so reading twice doubles
// them. A member of the wrong JSON type leaves its field absent, though the sub-messages its setter
// makes first ("metadata", "quota") stay present. Returns false only when the parser holds no
// document; a cursor that is not on an object leaves the account untouched and gives true.
bool ParseAccount(json::Parser* parser, plenko::ds::Account* account);

// The table of an import or export format ("source", "targets"); Format is
// plenko::ds::UserMetadata_ImportFormat or plenko::ds::UserMetadata_ExportFormat.
template <typename Format>
const json::FieldTable<Format>& GetImportExportFields();

// The account request's answer: status and message come from the response's extended status (see
// service_errors.h); `account` is always present, and filled from the body on success. A success
// whose body does not parse is PLENKO_CLOUD_STORE_ERROR with an empty account.
void FillUserAccountResponse(const HttpResponse& response, plenko::ds::UserAccountResponse* out);

// The root folder's id out of an account answer. A failed answer passes its status on. A
// successful one without a root folder id (no account, no metadata, or an empty id) logs "Got
// empty root ID" and gives UNAVAILABLE_RESOURCE: the caller must never take "" for a folder id.
// `*root_id` is empty unless SUCCESS is returned.
plenko::ds::Status RootIdFromAccountResponse(const plenko::ds::UserAccountResponse& response,
                                             std::string* root_id);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_ACCOUNT_H_
