// The app list and the category metadata of an item, read from the service's JSON into
// plenko::ds::AppSettingsResponse and plenko::ds::CategoryMetadataResponse. Both answers carry
// their list as the array under "items"; the parsers take that array as the parser's current value
// and append one entry per element (an element that is not an object leaves an empty entry).
// Status and message of the responses are the caller's.
//
// Tables are built once on first use and only read afterwards; any thread.

#ifndef CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_APPS_AND_CATEGORIES_H_
#define CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_APPS_AND_CATEGORIES_H_

#include "client/plenko_api/plenko_util_no_combra/json_parser.h"
#include "dataservice/proto/app.pb.h"
#include "dataservice/proto/enterprise_metadata.pb.h"

namespace ombrel::no_combra {

// One plenko::ds::App per element of the array at the cursor: "id", "name", "hidden",
// "supportsCreate", "supportsMobileBrowser" and the four MIME-type and file-extension lists.
// Returns false only when the parser holds no document; a cursor not on an array fills nothing.
bool ParseApps(json::Parser* parser, plenko::ds::AppSettingsResponse* response);

// One plenko::ds::CategoryMetadata per element of the array at the cursor: "categoryName" and
// one attribute value per member of "attributeValues". Each attribute value records the type of
// its value key even when the value has the wrong kind; one without any value key logs an ERROR
// line and gets UNKNOWN_VALUE_TYPE. Where several value keys are present the one whose name sorts
// last decides the type. Returns false only when the parser holds no document.
bool ParseCategoryMetadata(json::Parser* parser, plenko::ds::CategoryMetadataResponse* response);

}  // namespace ombrel::no_combra

#endif  // CLIENT_PLENKO_API_PLENKO_UTIL_NO_COMBRA_APPS_AND_CATEGORIES_H_
