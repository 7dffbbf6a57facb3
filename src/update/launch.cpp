/*
 * Turns the platform's signature result and signer name into a launch decision: any verification
 * error refuses, otherwise a substring match on kExpectedPublisher decides.
 */
#include "update/launch.h"

namespace veltrin::update {

const Error ErrInstallerNotSigned = errors::New("installer is not signed");
const Error ErrUnexpectedPublisher = errors::New("unexpected publisher");

Error LaunchDecision(const Error& verifyErr, std::string_view publisher) {
  if (verifyErr) return ErrInstallerNotSigned;
  if (publisher.find(kExpectedPublisher) != std::string_view::npos) return {};
  return ErrUnexpectedPublisher;
}

}  // namespace veltrin::update
