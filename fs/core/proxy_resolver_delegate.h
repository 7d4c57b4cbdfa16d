// Where the HTTP client asks which proxy to use for a URL. The account's proxy resolver implements
// it from the system's proxy settings.
//
// Threading: called on the HTTP client's worker threads; implementations must be thread-safe and
// may block while they resolve.

#ifndef FS_CORE_PROXY_RESOLVER_DELEGATE_H_
#define FS_CORE_PROXY_RESOLVER_DELEGATE_H_

#include <string>
#include <utility>

namespace ombrel {

class ProxyResolverDelegate {
 public:
  virtual ~ProxyResolverDelegate() = default;
  // The proxy for `url` and the comma-separated hosts that bypass it; either may be empty (none).
  virtual std::pair<std::string, std::string> GetProxyForUrl(const std::string& url) = 0;
};

}  // namespace ombrel

#endif  // FS_CORE_PROXY_RESOLVER_DELEGATE_H_
