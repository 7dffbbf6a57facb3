// Errors are values: an Error is either empty (success) or a shared, immutable record with a
// text, an identity and an optional chain of causes. Sentinels are compared by identity through
// any wrapping; typed errors (subclasses of ErrorRep) are found with errors::As.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

class Error;

// The record behind a non-empty Error. Subclass it for typed errors that carry data.
class ErrorRep {
public:
  virtual ~ErrorRep() = default;
  virtual std::string Text() const = 0;
  // The errors this one wraps, in order; empty for a leaf.
  virtual std::vector<Error> Causes() const;
};

class Error {
public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorRep> rep) : rep_(std::move(rep)) {}

  explicit operator bool() const { return rep_ != nullptr; }
  bool Ok() const { return rep_ == nullptr; }
  // The error's text; empty for success.
  std::string Text() const { return rep_ ? rep_->Text() : std::string(); }
  const ErrorRep* Rep() const { return rep_.get(); }
  const std::shared_ptr<const ErrorRep>& Shared() const { return rep_; }

  // Identity: the same record, not the same text.
  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

private:
  std::shared_ptr<const ErrorRep> rep_;
};

namespace errors {

// A new leaf error with a fixed text; keep it in a const to use it as a sentinel. A sentinel
// that wraps another file's sentinel must be built at first use (a function-local static):
// static initialisation order across files is unspecified.
Error New(std::string text);
// "context: cause"; an empty cause gives an empty Error.
Error Wrap(const Error& cause, std::string_view context);
// An error with the given full text that still wraps cause (like "%w: %d bytes").
Error WithText(const Error& cause, std::string text);
// All non-empty errors, texts one per line; empty when none.
Error Join(const std::vector<Error>& errs);
// True when target is err or anything err wraps.
bool Is(const Error& err, const Error& target);

// The first error in the chain whose record is a T, or null.
template <class T>
std::shared_ptr<const T> As(const Error& err) {
  if (!err) return nullptr;
  if (auto p = std::dynamic_pointer_cast<const T>(err.Shared())) return p;
  for (const Error& c : err.Rep()->Causes()) {
    if (auto p = As<T>(c)) return p;
  }
  return nullptr;
}

// Shared sentinels used across modules.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"
extern const Error ErrEOF;               // "EOF"
extern const Error ErrUnexpectedEOF;     // "unexpected EOF"
extern const Error ErrNotExist;          // "file does not exist"

}  // namespace errors
}  // namespace veltrin
