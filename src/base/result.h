// Result<T>: a value or an Error, in the manner of std::expected (which clang cannot use with
// GCC 12's library, so this is our own small type).
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "base/errors.h"

namespace veltrin {

template <class T>
class Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {   // NOLINT(implicit)
    assert(std::get<1>(v_) && "Result built from an empty Error");
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T value_or(T other) const { return ok() ? std::get<0>(v_) : std::move(other); }

  // The error; empty on success.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

private:
  std::variant<T, Error> v_;
};

}  // namespace veltrin
