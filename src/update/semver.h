// Semantic versions of the program and of the update feed: parsing (a leading "v" and build
// metadata accepted, the metadata not kept), the canonical text, and precedence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace veltrin::update {

// "invalid version"
extern const Error ErrInvalidVersion;

struct Version {
  int Major = 0;
  int Minor = 0;
  int Patch = 0;
  std::vector<std::string> Pre;  // pre-release identifiers; empty for a release

  // "MAJOR.MINOR.PATCH" with "-" and the pre-release identifiers when there are any.
  std::string String() const;
};

// Every failure is ErrInvalidVersion.
veltrin::Result<Version> ParseVersion(std::string_view text);

// -1, 0 or 1 as a has lower, equal or higher precedence than b.
int Compare(const Version& a, const Version& b);

}  // namespace veltrin::update
