// The hero's state before a connect (enabled) and while one runs (disabled, in transition), for
// the tests of the part and of its hosts.
#pragma once

#include "ui/components.h"

namespace veltrin::ui::testing {

inline heroState connectState(bool enabled) {
  heroState st;
  st.kind = enabled ? heroUnprotected : heroTransition;
  st.headline = "Not protected";
  st.city = "Stockholm";
  st.country = "SE";
  st.button = "Connect";
  st.enabled = enabled;
  return st;
}

}  // namespace veltrin::ui::testing
