#include "client/proto_util/continuation_token.h"

#include <cstdint>
#include <optional>

#include "client/proto_util/web_safe_base64.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"

namespace ombrel {
namespace {

std::string EncodeRecord(const google::protobuf::MessageLite& record) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream string_stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&string_stream);
    coded.SetSerializationDeterministic(true);
    // Partial: the library's own records are complete, and Debian's runtime would abort rather
    // than report an unset required field.
    record.SerializePartialToCodedStream(&coded);
  }
  return WebSafeBase64Encode(bytes);
}

// The page size below which a record is refused.
constexpr int64_t kMinPageSize = 1;

int64_t PageSizeOf(const OmbrelQueryState& state) { return state.query_options().page_size(); }
int64_t PageSizeOf(const CloudQueryState& state) { return state.page_size(); }
int64_t PageSizeOf(const SqliteQueryState& state) { return state.page_size(); }

template <typename Record>
plenko::ds::Status DecodeRecord(std::string_view token, Record* state) {
  state->Clear();
  if (token.size() > kMaxContinuationTokenLength) return plenko::ds::INVALID_ARGUMENT;
  const std::optional<std::string> bytes = StrictWebSafeBase64Decode(token);
  // ParsePartial and the explicit check: the checking parser would log on its own.
  if (!bytes.has_value() || !state->ParsePartialFromString(*bytes) || !state->IsInitialized() ||
      PageSizeOf(*state) < kMinPageSize) {
    state->Clear();
    return plenko::ds::INVALID_ARGUMENT;
  }
  return plenko::ds::SUCCESS;
}

}  // namespace

std::string EncodeContinuationToken(const OmbrelQueryState& state) { return EncodeRecord(state); }
std::string EncodeContinuationToken(const CloudQueryState& state) { return EncodeRecord(state); }
std::string EncodeContinuationToken(const SqliteQueryState& state) { return EncodeRecord(state); }

plenko::ds::Status DecodeContinuationToken(std::string_view token, OmbrelQueryState* state) {
  return DecodeRecord(token, state);
}
plenko::ds::Status DecodeContinuationToken(std::string_view token, CloudQueryState* state) {
  return DecodeRecord(token, state);
}
plenko::ds::Status DecodeContinuationToken(std::string_view token, SqliteQueryState* state) {
  return DecodeRecord(token, state);
}

}  // namespace ombrel
