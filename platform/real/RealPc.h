// The real machine: the user's terminal, the POSIX file system, the program's
// own file, ppdev and termios ports, a monotonic tick clock, terminal graphics.
#pragma once

#include <memory>

#include "platform/Platform.h"

namespace mv::real {

// Owns every real facet; the terminal is taken over lazily, on the first
// screen or key operation, so that start-up errors print on the normal screen.
class RealPc {
  public:
    RealPc(int argc, char** argv);
    ~RealPc();
    Platform& platform();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace mv::real
