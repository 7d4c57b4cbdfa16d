#include "client/common/itemcomparator.h"

#include <cstdint>
#include <string_view>

#include "client/base/logging.h"
#include "client/base/text.h"
#include "client/common/item_util.h"

namespace ombrel {

using plenko::ds::Item;
using plenko::ds::SortSpec;

namespace {

template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -1 when only `a` has the trait, +1 when only `b` has it, else 0; direction does not apply.
int FirstWithTrait(bool a, bool b) {
  if (a == b) return 0;
  return a ? -1 : 1;
}

int CompareIds(const std::string& a, const std::string& b) {
  // std::string compares bytes as unsigned through char_traits<char>::compare (memcmp).
  return Compare(std::string_view(a), std::string_view(b));
}

}  // namespace

int ItemComparator::CompareKeys(const Item& a, const Item& b) const {
  switch (sort_.type()) {
    case SortSpec::LAST_MODIFIED:
      return Compare(a.modified_date_millis(), b.modified_date_millis());
    case SortSpec::LAST_MODIFIED_BY_ME:
      return Compare(a.modified_by_me_date_millis(), b.modified_by_me_date_millis());
    case SortSpec::USER_QUOTA:
      return Compare(a.quota_bytes_used(), b.quota_bytes_used());
    case SortSpec::TITLE:
      return CollateCompare(a.title().data(), static_cast<int>(a.title().size()), b.title().data(),
                            static_cast<int>(b.title().size()));
    case SortSpec::LAST_VIEWED_BY_ME:
      return Compare(a.last_viewed_by_me_date_millis(), b.last_viewed_by_me_date_millis());
    case SortSpec::SHARED_DATE:
      return Compare(a.shared_with_me_date_millis(), b.shared_with_me_date_millis());
    case SortSpec::STARRED:
      return static_cast<int>(a.starred()) - static_cast<int>(b.starred());
    case SortSpec::CREATED_DATE:
      return Compare(a.create_date_millis(), b.create_date_millis());
    case SortSpec::RECENT:
      return Compare(a.recency_date_millis(), b.recency_date_millis());
    case SortSpec::TRASHED_DATE:
      return Compare(a.trashed_date_millis(), b.trashed_date_millis());
    case SortSpec::LAST_VIEWED_BY_ME_OR_CREATED:
      return Compare(a.last_viewed_by_me_or_created_date_millis(),
                     b.last_viewed_by_me_or_created_date_millis());
    case SortSpec::RELEVANCE:
      OMBREL_LOG(ERROR) << "Unsupported sort order: RELEVANCE";
      return 0;
    default:
      return 0;
  }
}

int ItemComparator::cmp(const Item& a, const Item& b) const {
  if (sort_.has_property_first()) {
    const int first = FirstWithTrait(LocalPropertyMatches(sort_.property_first(), a),
                                     LocalPropertyMatches(sort_.property_first(), b));
    if (first != 0) return first;
  }
  if (sort_.folders_first()) {
    const int first = FirstWithTrait(IsFolderOrShortcutToFolder(a), IsFolderOrShortcutToFolder(b));
    if (first != 0) return first;
  }
  int result = CompareKeys(a, b);
  if (sort_.direction() == SortSpec::DESCENDING) result = -result;
  if (result == 0 && break_ties_by_id_) result = CompareIds(a.id(), b.id());
  return result;
}

}  // namespace ombrel
