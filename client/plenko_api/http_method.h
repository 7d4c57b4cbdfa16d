// The HTTP methods the whole HTTP layer shares: the curl client, the REST transport and the
// direct-JSON store number them alike.

#ifndef CLIENT_PLENKO_API_HTTP_METHOD_H_
#define CLIENT_PLENKO_API_HTTP_METHOD_H_

namespace ombrel {

enum HttpMethod : int {
  kGet = 0,
  kPost = 1,
  kPut = 2,
  kHead = 3,
  kDelete = 4,
  kPatch = 5,
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_HTTP_METHOD_H_
