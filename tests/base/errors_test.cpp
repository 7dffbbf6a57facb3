/*
 * Tests that errors match by identity through WithText, Wrap and Join, that As finds a custom
 * error type inside a chain, and that Result holds either a value or an error.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace veltrin {
namespace {

const Error ErrSentinel = errors::New("frame too large");

// A custom error kind: its Text appears in wrapped and joined text, and As<CodeError> returns it
// with its code.
class CodeError : public ErrorRep {
public:
  explicit CodeError(std::string c) : code(std::move(c)) {}
  std::string Text() const override { return "code " + code; }
  std::string code;
};

TEST(Errors, SentinelIsFoundThroughAnyWrapping) {
  // WithText changes the text but keeps the sentinel's identity; Wrap adds "ipc read: " in front.
  Error wrapped = errors::Wrap(errors::WithText(ErrSentinel, "frame too large: 70000 bytes"), "ipc read");
  EXPECT_EQ(wrapped.Text(), "ipc read: frame too large: 70000 bytes");
  EXPECT_TRUE(errors::Is(wrapped, ErrSentinel));
  // Identity, not text: another error with the same words is a different error.
  EXPECT_FALSE(errors::Is(wrapped, errors::New("frame too large")));
  EXPECT_FALSE(errors::Is(Error(), ErrSentinel));
  EXPECT_TRUE(errors::Is(Error(), Error()));
}

TEST(Errors, TypedErrorFoundThroughWrapAndJoin) {
  Error typed(std::make_shared<CodeError>("unauthorized"));
  // Join drops the empty entry and puts each remaining text on its own line; joining only empty
  // errors gives an empty error.
  Error joined = errors::Join({errors::New("first"), Error(), errors::Wrap(typed, "second")});
  EXPECT_EQ(joined.Text(), "first\nsecond: code unauthorized");
  auto found = errors::As<CodeError>(joined);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, "unauthorized");
  EXPECT_EQ(errors::As<CodeError>(errors::New("x")), nullptr);
  EXPECT_FALSE(errors::Join({Error(), Error()}));
}

TEST(Errors, WrapOfNothingIsNothing) { EXPECT_FALSE(errors::Wrap(Error(), "ctx")); }

TEST(Result, HoldsValueOrError) {
  Result<int> ok = 5;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  EXPECT_FALSE(ok.error());
  // A Result made from an Error holds no value, so value_or returns its fallback, here 7.
  Result<int> bad = ErrSentinel;
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), ErrSentinel);
  EXPECT_EQ(bad.value_or(7), 7);
}

}  // namespace
}  // namespace veltrin
