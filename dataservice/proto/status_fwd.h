// A declaration of the status enumeration for headers that only name the type (parameters, return
// values, callback signatures): the generated status header brings in the whole Protocol Buffers
// runtime, which most includers of such headers never need. Code that uses the values
// (plenko::ds::SUCCESS, ...) or their names includes "dataservice/proto/status.pb.h" itself.
//
// The generated code declares the enumeration with the same fixed underlying type; a translation
// unit that sees both declarations fails to compile should the generator ever change it.

#ifndef DATASERVICE_PROTO_STATUS_FWD_H_
#define DATASERVICE_PROTO_STATUS_FWD_H_

namespace plenko::ds {

enum Status : int;

}  // namespace plenko::ds

#endif  // DATASERVICE_PROTO_STATUS_FWD_H_
