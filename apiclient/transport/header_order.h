// The order of header names in requests and responses: "Host", "Authorization",
// "Content-Length", "Transfer-Encoding", "Content-Type", "Location" and "User-Agent" first, in
// that order, then every other name in ASCII case-insensitive order. Names are compared without
// regard to case everywhere, so a request holds at most one value per name.
#ifndef APICLIENT_TRANSPORT_HEADER_ORDER_H_
#define APICLIENT_TRANSPORT_HEADER_ORDER_H_

#include <string_view>

namespace zarnokapis_client {

struct HeaderLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// ASCII case-insensitive equality of header names.
bool HeaderNamesEqual(std::string_view a, std::string_view b);

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_HEADER_ORDER_H_
