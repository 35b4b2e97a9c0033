// Result<T>: a value or the text of an error. Failures travel as values; exceptions are kept
// for construction that cannot go on.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace parvell {

struct Error {
  std::string text;
};

inline Error make_error(std::string text) {
  return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).text;
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_;
  }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

// Returns the error of `result` (a Result or Status named by a variable) from the enclosing
// function, whose own Result or Status takes it, when it failed:
//   auto text = args.string("text");
//   PARVELL_RETURN_IF_ERROR(text);
#define PARVELL_RETURN_IF_ERROR(result)                       \
  do {                                                        \
    if (!(result)) return ::parvell::Error{(result).error()}; \
  } while (false)

}  // namespace parvell
