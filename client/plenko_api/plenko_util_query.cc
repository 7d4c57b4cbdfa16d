// Query-parameter helpers of the REST cloud store.
#include "client/plenko_api/plenko_util_query.h"

#include <algorithm>
#include <limits>

#include "client/base/logging.h"
#include "client/plenko_api/plenko_util_fields.h"

namespace ombrel {
namespace {

// The service's key of each sort type that is sent as one key; RELEVANCE and
// LAST_VIEWED_BY_ME_OR_CREATED are handled on their own.
std::string_view SortKey(plenko::ds::SortSpec::Type type) {
  switch (type) {
    case plenko::ds::SortSpec::LAST_MODIFIED:
      return "modifiedDate";
    case plenko::ds::SortSpec::LAST_MODIFIED_BY_ME:
      return "modifiedByMeDate";
    case plenko::ds::SortSpec::USER_QUOTA:
      return "quotaBytesUsed";
    case plenko::ds::SortSpec::TITLE:
      return "title_natural";
    case plenko::ds::SortSpec::LAST_VIEWED_BY_ME:
      return "lastViewedByMeDate";
    case plenko::ds::SortSpec::SHARED_DATE:
      return "sharedWithMeDate";
    case plenko::ds::SortSpec::STARRED:
      return "starred";
    case plenko::ds::SortSpec::CREATED_DATE:
      return "createdDate";
    case plenko::ds::SortSpec::RECENT:
      return "recency";
    case plenko::ds::SortSpec::TRASHED_DATE:
      return "trashedDate";
    case plenko::ds::SortSpec::RELEVANCE:
    case plenko::ds::SortSpec::LAST_VIEWED_BY_ME_OR_CREATED:
      break;
  }
  return "";
}

}  // namespace

std::string GenerateSpacesStringFromEnum(plenko::ds::SpaceSpec::Space space) {
  switch (space) {
    case plenko::ds::SpaceSpec::PLENKO:
      return "plenko";
    case plenko::ds::SpaceSpec::APP_DATA_FOLDER:
      return "appDataFolder";
    case plenko::ds::SpaceSpec::ZARNOK_LUMBRA:
      return "lumbra";
    case plenko::ds::SpaceSpec::MOBRIX_BACKUP:
      return "mobrixBackup";
    case plenko::ds::SpaceSpec::UNKNOWN:
      OMBREL_LOG(ERROR) << "Queries should not be done on SpaceSpec::UNKNOWN";
      break;
  }
  return "";
}

std::set<plenko::ds::Field> RequestedItemFields(const plenko::ds::ItemQueryRequest& request) {
  std::set<plenko::ds::Field> fields;
  for (int field : request.field()) fields.insert(static_cast<plenko::ds::Field>(field));
  return fields;
}

std::string GenerateListFields(const std::set<plenko::ds::Field>& extra_fields,
                               const plenko::ds::ItemQueryRequest& request,
                               bool use_shared_plenkos_api) {
  std::set<plenko::ds::Field> fields = RequestedItemFields(request);
  fields.insert(extra_fields.begin(), extra_fields.end());
  return "nextPageToken,incompleteSearch,items(" +
         GenerateTirsaFieldName(fields, /*list_level=*/false, use_shared_plenkos_api) + ")," +
         GenerateTirsaFieldName(fields, /*list_level=*/true, use_shared_plenkos_api);
}

std::string GenerateOrderBy(const plenko::ds::SortSpec& sort) {
  if (sort.type() == plenko::ds::SortSpec::RELEVANCE) return "";
  const bool descending = sort.direction() == plenko::ds::SortSpec::DESCENDING;
  std::string order = sort.folders_first() ? "folder," : "";
  if (sort.type() == plenko::ds::SortSpec::LAST_VIEWED_BY_ME_OR_CREATED) {
    return order + (descending ? "lastViewedByMeDate desc,createdDate desc"
                               : "lastViewedByMeDate,createdDate");
  }
  order.append(SortKey(sort.type()));
  if (descending) order.append(" desc");
  return order;
}

bool ParsePermissionType(std::string_view text, plenko::ds::Permission::Type* type) {
  struct Name {
    std::string_view text;
    plenko::ds::Permission::Type type;
  };
  static constexpr Name kNames[] = {
      {"user", plenko::ds::Permission::USER},
      {"group", plenko::ds::Permission::GROUP},
      {"domain", plenko::ds::Permission::VELTO_DOMAIN},
      {"anyone", plenko::ds::Permission::ANYONE},
      {"audience", plenko::ds::Permission::AUDIENCE},
  };
  for (const Name& name : kNames) {
    if (name.text == text) {
      *type = name.type;
      return true;
    }
  }
  return false;
}

options::Endpoint SearchEndpointFor(BackendInstance backend, options::Endpoint configured) {
  if (configured != options::DEFAULT) return configured;
  switch (backend) {
    case CORP:
    case SANDBOX_CORP:
    case QA:
    case LOCAL:
      return options::DEFAULT;
    case SCARY:
    case SANDBOX_SCARY:
      return options::DAILY;
    case CUSTOM:
      return options::CUSTOM;
    case PROD:
    case SANDBOX_PROD:
      break;
  }
  return options::PROD;
}

int32_t MillisecondsToTimeoutInt(int64_t last_attempt_time_ms, const Clock* clock) {
  // In 128 bits: both operands are arbitrary int64 values from outside the process.
  const __int128 elapsed =
      static_cast<__int128>(clock->NowUnixMillis()) - static_cast<__int128>(last_attempt_time_ms);
  const __int128 low = std::numeric_limits<int32_t>::min();
  const __int128 high = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(elapsed, low, high));
}

}  // namespace ombrel
