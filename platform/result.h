#pragma once
// Failures are values: a result is either the value or one message string.
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Failure {
  std::string message;
};

template <class T>
using Result = std::variant<T, Failure>;

template <class T>
bool ok(const Result<T>& r) {
  return r.index() == 0;
}

template <class T>
const T& value(const Result<T>& r) {
  return std::get<0>(r);
}

template <class T>
const std::string& failure(const Result<T>& r) {
  return std::get<1>(r).message;
}

}  // namespace platform
