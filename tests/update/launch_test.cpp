/*
 * Checks that LaunchDecision accepts an installer only when the trust check returned no error and
 * the publisher is one of two exact names; a trust failure wins over a good publisher.
 */
#include "update/launch.h"

#include <gtest/gtest.h>

namespace veltrin::update {
namespace {

TEST(LaunchDecision, NeedsAValidSignatureFromThePublisher) {
  const Error trustFailed = errors::New("the signature is not valid");
  EXPECT_FALSE(LaunchDecision({}, "Veltrin Networks AB"));
  EXPECT_FALSE(LaunchDecision({}, "Veltrin Networks"));
  EXPECT_EQ(LaunchDecision(trustFailed, "Veltrin Networks"), ErrInstallerNotSigned);
  // Names match exactly and case-sensitively, so a prefix, a lower-case form and an empty name are
  // all refused.
  EXPECT_EQ(LaunchDecision({}, "Veltrin Network"), ErrUnexpectedPublisher);
  EXPECT_EQ(LaunchDecision({}, "veltrin networks"), ErrUnexpectedPublisher);
  EXPECT_EQ(LaunchDecision({}, ""), ErrUnexpectedPublisher);
}

}  // namespace
}  // namespace veltrin::update
