// The machinery of the REST request classes: how an optional query parameter is stored, read,
// set and written into the query, and the macros that give a request class its path variables
// and parameters from one list each.
//
// A parameter list is a macro taking a macro `P` and calling it once per parameter, in the
// class's fixed order, with (type tag, member name, wire name, default): the tags are BOOL,
// INT32, INT64, STRING and STRING_LIST. The order of a list is the order of the have-bits and of
// the query, which is part of the wire format. A path list calls `V` with (member name, template
// variable name) in template order.
//
// For each parameter a class gets `get_<member>()` and `set_<member>(value)` (a string list:
// `get_<member>()` and `mutable_<member>()`); setting a parameter sets its have-bit, and only
// parameters whose have-bit is set are sent, whatever their value. For each path variable it gets
// `get_<member>()` and `set_<member>(value)`.
#ifndef CLIENT_PLENKO_API_V2_REQUEST_PARAMETERS_H_
#define CLIENT_PLENKO_API_V2_REQUEST_PARAMETERS_H_

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "apiclient/data/data_reader.h"
#include "apiclient/data/jsoncpp_data.h"
#include "apiclient/util/uri_template.h"

namespace zarnok_plenko_api {

using StringListParameter =
    zarnokapis_client::JsonCppCapsule<zarnokapis_client::JsonCppArray<std::string>>;

// The character that joins the next parameter to a URL: "?" before the first one, "&" after.
class QuerySeparator {
 public:
  explicit QuerySeparator(const std::string& url)
      : next_(url.find('?') == std::string::npos ? '?' : '&') {}
  // Appends the separator and marks the query as started.
  void AppendTo(std::string* url) {
    url->push_back(next_);
    next_ = '&';
  }

 private:
  char next_;
};

// Append name=value with the value in its wire form: bools as "true"/"false", integers in
// decimal, strings percent-escaped. A string list appends one pair per element, and nothing
// (leaving the separator as it was) when it is empty.
void AppendQueryParameter(std::string_view name, bool value, QuerySeparator* separator,
                          std::string* url);
void AppendQueryParameter(std::string_view name, int32_t value, QuerySeparator* separator,
                          std::string* url);
void AppendQueryParameter(std::string_view name, int64_t value, QuerySeparator* separator,
                          std::string* url);
void AppendQueryParameter(std::string_view name, const std::string& value,
                          QuerySeparator* separator, std::string* url);
void AppendQueryParameter(std::string_view name, const StringListParameter& value,
                          QuerySeparator* separator, std::string* url);

}  // namespace zarnok_plenko_api

#define ZPA_REQUEST_TYPE_BOOL bool
#define ZPA_REQUEST_TYPE_INT32 int32_t
#define ZPA_REQUEST_TYPE_INT64 int64_t
#define ZPA_REQUEST_TYPE_STRING std::string
#define ZPA_REQUEST_TYPE_STRING_LIST ::zarnok_plenko_api::StringListParameter

#define ZPA_REQUEST_ACCESSORS_SCALAR(type, member) \
  type get_##member() const { return member##_; }  \
  void set_##member(type value) {                  \
    member##_ = value;                             \
    have_parameters_.set(kParameter_##member);     \
  }
#define ZPA_REQUEST_ACCESSORS_BOOL(member) ZPA_REQUEST_ACCESSORS_SCALAR(bool, member)
#define ZPA_REQUEST_ACCESSORS_INT32(member) ZPA_REQUEST_ACCESSORS_SCALAR(int32_t, member)
#define ZPA_REQUEST_ACCESSORS_INT64(member) ZPA_REQUEST_ACCESSORS_SCALAR(int64_t, member)
#define ZPA_REQUEST_ACCESSORS_STRING(member)                    \
  const std::string& get_##member() const { return member##_; } \
  void set_##member(std::string_view value) {                   \
    member##_ = std::string(value);                             \
    have_parameters_.set(kParameter_##member);                  \
  }
#define ZPA_REQUEST_ACCESSORS_STRING_LIST(member)                                            \
  const ::zarnok_plenko_api::StringListParameter& get_##member() const { return member##_; } \
  ::zarnok_plenko_api::StringListParameter* mutable_##member() {                             \
    have_parameters_.set(kParameter_##member);                                               \
    return &member##_;                                                                       \
  }

#define ZPA_REQUEST_PARAMETER_ACCESSORS(type, member, wire, default_value) \
  ZPA_REQUEST_ACCESSORS_##type(member)
#define ZPA_REQUEST_PARAMETER_BIT(type, member, wire, default_value) kParameter_##member,
#define ZPA_REQUEST_PARAMETER_MEMBER(type, member, wire, default_value) \
  ZPA_REQUEST_TYPE_##type member##_{default_value};
#define ZPA_REQUEST_PARAMETER_WRITE(type, member, wire, default_value)           \
  if (have_parameters_.test(kParameter_##member)) {                              \
    ::zarnok_plenko_api::AppendQueryParameter(wire, member##_, &separator, url); \
  }

#define ZPA_REQUEST_PATH_ACCESSORS(member, variable)            \
  const std::string& get_##member() const { return member##_; } \
  void set_##member(std::string_view value) { member##_ = std::string(value); }
#define ZPA_REQUEST_PATH_MEMBER(member, variable) std::string member##_;
#define ZPA_REQUEST_PATH_APPEND(member, variable)                             \
  if (variable_name == variable) {                                            \
    ::zarnokapis_client::UriTemplate::AppendValue(member##_, config, target); \
    return absl::OkStatus();                                                  \
  }

// The parameter part of a request class: accessors, have-bits, members and the query writer,
// which appends the set parameters in list order and then calls `Base::WriteQueryParameters`.
#define ZPA_REQUEST_PARAMETERS(PARAMETERS, Base)                               \
 public:                                                                       \
  PARAMETERS(ZPA_REQUEST_PARAMETER_ACCESSORS)                                  \
  absl::Status WriteQueryParameters(std::string* url) override {               \
    ::zarnok_plenko_api::QuerySeparator separator(*url);                       \
    PARAMETERS(ZPA_REQUEST_PARAMETER_WRITE)                                    \
    return Base::WriteQueryParameters(url);                                    \
  }                                                                            \
                                                                               \
 private:                                                                      \
  enum ParameterBit { PARAMETERS(ZPA_REQUEST_PARAMETER_BIT) kParameterCount }; \
  PARAMETERS(ZPA_REQUEST_PARAMETER_MEMBER)                                     \
  std::bitset<kParameterCount> have_parameters_;

// The path part of a request class: accessors, members, and the variable expansion, which
// appends the escaped value of a variable of the list and hands any other name to the base.
#define ZPA_REQUEST_PATH(PATH)                                                      \
 public:                                                                            \
  PATH(ZPA_REQUEST_PATH_ACCESSORS)                                                  \
  absl::Status AppendVariable(const std::string& variable_name,                     \
                              const ::zarnokapis_client::UriTemplateConfig& config, \
                              std::string* target) override {                       \
    PATH(ZPA_REQUEST_PATH_APPEND)                                                   \
    return PlenkoServiceBaseRequest::AppendVariable(variable_name, config, target); \
  }                                                                                 \
                                                                                    \
 private:                                                                           \
  PATH(ZPA_REQUEST_PATH_MEMBER)

// Declares a request class with its HTTP method, path template (relative to the service URL),
// path list, parameter list and body. The constructor takes the service, the credential, the
// path values in template order, then by BODY:
// - NONE: nothing further;
// - JSON, Type: the body, a const Type& whose compact JSON text is sent as taken at construction;
// - MEDIA, Type, description: the metadata (a const Type&), the media content type and the media
//   content reader (owned, may be null); with a reader, metadata and media are uploaded through
//   a media uploader of `description`, else the metadata is sent as with JSON.
#define ZPA_REQUEST_CLASS(Class, VERB, TEMPLATE, PATH, PARAMETERS, BODY, ...)                      \
  class Class : public ::zarnok_plenko_api::PlenkoServiceBaseRequest {                             \
   public:                                                                                         \
    Class(const ::zarnok_plenko_api::PlenkoService* service,                                       \
          ::zarnokapis_client::AuthorizationCredential* credential PATH(ZPA_REQUEST_PATH_ARGUMENT) \
              ZPA_REQUEST_BODY_ARGUMENTS_##BODY(__VA_ARGS__))                                      \
        : PlenkoServiceBaseRequest(service, credential, VERB, TEMPLATE)                            \
              PATH(ZPA_REQUEST_PATH_INITIALIZER){ZPA_REQUEST_BODY_SET_##BODY(                      \
                  TEMPLATE, __VA_ARGS__)} ZPA_REQUEST_PATH(PATH)                                   \
                  ZPA_REQUEST_PARAMETERS(PARAMETERS, PlenkoServiceBaseRequest)                     \
  };

#define ZPA_REQUEST_PATH_ARGUMENT(member, variable) , std::string_view member
#define ZPA_REQUEST_PATH_INITIALIZER(member, variable) , member##_(member)
#define ZPA_REQUEST_BODY_ARGUMENTS_NONE(...)
#define ZPA_REQUEST_BODY_ARGUMENTS_JSON(Type) , const Type& body
#define ZPA_REQUEST_BODY_ARGUMENTS_MEDIA(Type, description)       \
  , const Type &body, std::string_view media_content_type, \
      std::unique_ptr<::zarnokapis_client::DataReader> media_content_reader
#define ZPA_REQUEST_BODY_SET_NONE(TEMPLATE, ...)
#define ZPA_REQUEST_BODY_SET_JSON(TEMPLATE, Type) SetJsonBody(body);
#define ZPA_REQUEST_BODY_SET_MEDIA(TEMPLATE, Type, description)                 \
  SetMetadataAndMedia(service, description, TEMPLATE, body, media_content_type, \
                      std::move(media_content_reader));

// Path lists of the request classes.
#define ZPA_REQUEST_PATH_NONE(V)
#define ZPA_REQUEST_PATH_FILE(V) V(file_id, "fileId")
#define ZPA_REQUEST_PATH_FILE_APPROVAL(V) V(file_id, "fileId") V(approval_id, "approvalId")
#define ZPA_REQUEST_PATH_FILE_REVISION(V) V(file_id, "fileId") V(revision_id, "revisionId")
#define ZPA_REQUEST_PATH_PLENKO(V) V(plenko_id, "plenkoId")
#define ZPA_REQUEST_PATH_TEAM_PLENKO(V) V(team_plenko_id, "teamPlenkoId")
#define ZPA_REQUEST_PATH_REQUEST(V) V(request_id, "requestId")
#define ZPA_REQUEST_PATH_WORKSPACE(V) V(workspace_id, "workspaceId")

#endif  // CLIENT_PLENKO_API_V2_REQUEST_PARAMETERS_H_
