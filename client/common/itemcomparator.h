// The order in which an item query's sort lists items: items carrying the sort's
// local property first, then folders first when asked, then by the sort key in the asked
// direction, ties broken by item id. The library sorts query results with it, and the cloud stores
// sort each page they receive (except for relevance order, which only the service knows).
//
// Thread-safe: a comparator is immutable; title collation shares one locale, created once.

#ifndef CLIENT_COMMON_ITEMCOMPARATOR_H_
#define CLIENT_COMMON_ITEMCOMPARATOR_H_

#include "dataservice/proto/item.pb.h"
#include "dataservice/proto/query.pb.h"

namespace ombrel {

class ItemComparator {
 public:
  ItemComparator(const plenko::ds::SortSpec& sort, bool break_ties_by_id)
      : sort_(sort), break_ties_by_id_(break_ties_by_id) {}

  // Negative when `a` sorts before `b`, positive when after, 0 when no difference is seen.
  // Relevance (or an unknown type) compares keys as equal, with an ERROR line for relevance.
  int cmp(const plenko::ds::Item& a, const plenko::ds::Item& b) const;

 private:
  int CompareKeys(const plenko::ds::Item& a, const plenko::ds::Item& b) const;

  const plenko::ds::SortSpec sort_;
  const bool break_ties_by_id_;
};

// The "less" predicate of a standard sort over item pointers.
inline bool ItemLess(const ItemComparator& comparator, const plenko::ds::Item* a,
                     const plenko::ds::Item* b) {
  return comparator.cmp(*a, *b) < 0;
}

}  // namespace ombrel

#endif  // CLIENT_COMMON_ITEMCOMPARATOR_H_
