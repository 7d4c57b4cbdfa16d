// Answers of cloud data-source operations that are made up locally instead of coming from the
// service: a CANCELLED answer for a call that will never be answered, a THROTTLED one for a call
// refused before it left, or a scripted one in a test. One template covers every answer shape of
// `CloudDataSource` (client/common/cloud_data_source.h):
//
// - a plain plenko::ds::Status: the status itself;
// - a response message, held by value or by std::unique_ptr: a fresh message whose `status` is set;
// - a std::vector of response messages (ListChanges, BatchMutate): `count` such messages, one per
//   request element, since callers rely on one answer per element;
// - a value that follows a leading status (a URL, an offset, statistics): its empty value.

#ifndef CLIENT_COMMON_CLOUD_ANSWER_H_
#define CLIENT_COMMON_CLOUD_ANSWER_H_

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "dataservice/proto/status.pb.h"

namespace ombrel {

namespace internal {

template <typename T>
struct IsUniquePtrAnswer : std::false_type {};
template <typename T>
struct IsUniquePtrAnswer<std::unique_ptr<T>> : std::true_type {};

template <typename T>
struct IsVectorAnswer : std::false_type {};
template <typename T>
struct IsVectorAnswer<std::vector<T>> : std::true_type {};

template <typename T>
concept HasStatusField = requires(T message) {
  message.set_status(plenko::ds::SUCCESS);
};

}  // namespace internal

template <typename Answer>
Answer MakeAnswerWithStatus(plenko::ds::Status status, size_t count = 1) {
  if constexpr (std::is_same_v<Answer, plenko::ds::Status>) {
    return status;
  } else if constexpr (internal::IsUniquePtrAnswer<Answer>::value) {
    auto answer = std::make_unique<typename Answer::element_type>();
    answer->set_status(status);
    return answer;
  } else if constexpr (internal::IsVectorAnswer<Answer>::value) {
    Answer answer(count);
    for (auto& entry : answer) entry.set_status(status);
    return answer;
  } else if constexpr (internal::HasStatusField<Answer>) {
    Answer answer;
    answer.set_status(status);
    return answer;
  } else {
    return Answer{};
  }
}

}  // namespace ombrel

#endif  // CLIENT_COMMON_CLOUD_ANSWER_H_
