// The decision whether a downloaded installer may be started, from the result of the platform's
// code-signature check and the signer's name. The platform layer only gathers those two facts.
#pragma once

#include <string_view>

#include "base/errors.h"

namespace veltrin::update {

// "installer is not signed"
extern const Error ErrInstallerNotSigned;
// "unexpected publisher"
extern const Error ErrUnexpectedPublisher;

// The maker's registered name as its code-signing certificates carry it.
inline constexpr std::string_view kExpectedPublisher = "Veltrin Networks";

// ErrInstallerNotSigned when verification failed, success when the publisher's name contains
// kExpectedPublisher, else ErrUnexpectedPublisher.
Error LaunchDecision(const Error& verifyErr, std::string_view publisher);

}  // namespace veltrin::update
