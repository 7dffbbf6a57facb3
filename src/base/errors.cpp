/*
 * Implements the two records behind a non-empty Error: a leaf with only a text, and a wrapper
 * whose full text is given and whose causes are kept for Is and As. Is compares record identity,
 * walking the cause tree depth first.
 */
#include "base/errors.h"

namespace veltrin {

// The default for records that wrap nothing, so Is and As stop at a leaf.
std::vector<Error> ErrorRep::Causes() const { return {}; }

namespace {

class TextError : public ErrorRep {
public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

private:
  std::string text_;
};

class WrappedError : public ErrorRep {
public:
  WrappedError(std::string text, std::vector<Error> causes) : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Text() const override { return text_; }
  std::vector<Error> Causes() const override { return causes_; }

private:
  std::string text_;
  std::vector<Error> causes_;
};

}  // namespace

namespace errors {

Error New(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

Error Wrap(const Error& cause, std::string_view context) {
  if (!cause) return {};
  // The new text repeats the cause's text, so printing the outer error shows both.
  return WithText(cause, std::string(context) + ": " + cause.Text());
}

Error WithText(const Error& cause, std::string text) {
  std::vector<Error> causes;
  if (cause) causes.push_back(cause);
  return Error(std::make_shared<WrappedError>(std::move(text), std::move(causes)));
}

Error Join(const std::vector<Error>& errs) {
  std::vector<Error> kept;
  std::string text;
  for (const Error& e : errs) {
    if (!e) continue;
    // A newline goes only between kept errors, so empty entries leave no blank lines.
    if (!kept.empty()) text += '\n';
    text += e.Text();
    kept.push_back(e);
  }
  if (kept.empty()) return {};
  return Error(std::make_shared<WrappedError>(std::move(text), std::move(kept)));
}

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty err, and a non-empty target never matches an empty err.
  if (!err || !target) return err == target;
  if (err == target) return true;
  for (const Error& c : err.Rep()->Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

const Error ErrCanceled = New("context canceled");
const Error ErrDeadlineExceeded = New("context deadline exceeded");
const Error ErrEOF = New("EOF");
const Error ErrUnexpectedEOF = New("unexpected EOF");
const Error ErrNotExist = New("file does not exist");

}  // namespace errors
}  // namespace veltrin
