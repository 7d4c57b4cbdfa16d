// How a result code appears in log lines and messages: "Status::" followed by the value's name,
// as the status schema declares it ("Status::SUCCESS"). A number that plenko::ds::Status does not
// declare (anything outside 1 to 255) gives "Status::" alone, so a corrupt or foreign code never
// breaks a log line.
//
// Thread-safe: the enumeration's descriptor is built once, on first use, and read-only afterwards.
#ifndef DATASERVICE_STATUS_STATUS_TEXT_H_
#define DATASERVICE_STATUS_STATUS_TEXT_H_

#include <string>

#include "dataservice/proto/status.pb.h"

namespace plenko::ds {

// Takes an int so that values read from the wire or from a database column print without a cast.
std::string StatusText(int status);

}  // namespace plenko::ds

#endif  // DATASERVICE_STATUS_STATUS_TEXT_H_
