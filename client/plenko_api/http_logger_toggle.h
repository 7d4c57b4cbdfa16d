// Switches the request logging of one cloud store on and off. Whoever assembled the store holds it;
// the store's stack owns the object behind it.
#ifndef CLIENT_PLENKO_API_HTTP_LOGGER_TOGGLE_H_
#define CLIENT_PLENKO_API_HTTP_LOGGER_TOGGLE_H_

namespace ombrel {

class HttpLoggerToggle {
 public:
  virtual ~HttpLoggerToggle() = default;
  // Takes effect from the next request attempt on. Any thread.
  virtual void SetEnabled(bool on) = 0;
};

}  // namespace ombrel

#endif  // CLIENT_PLENKO_API_HTTP_LOGGER_TOGGLE_H_
