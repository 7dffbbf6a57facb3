// A private X display for a test program that runs inside a network namespace (where the
// machine's own display is out of reach), and a standalone tray host on it on request.
#pragma once

#include <sys/types.h>

#include <string>

namespace veltrin::testing {

class XDisplay {
public:
  // Starts Xvfb on a free display number and points DISPLAY at it; false when it did not start.
  bool Start();
  // Starts trayer, a tray host, on the display.
  bool StartTrayHost();
  // Stops what Start and StartTrayHost started.
  void Stop();

private:
  pid_t xvfb_ = -1;
  pid_t trayer_ = -1;
};

}  // namespace veltrin::testing
