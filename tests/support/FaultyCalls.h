// System calls of the real backend that a test refuses at will, passed to the objects
// under test in place of the system's.
#pragma once

#include <functional>

#include "platform/real/Sys.h"

namespace mv::test {

struct FaultyCalls final : real::sys::Calls {
    // Asked with each call's name: the errno to fail it with, or 0 to let it through.
    std::function<int(const char* call)> refuse;
    int fault(const char* call) override { return refuse ? refuse(call) : 0; }
};

}  // namespace mv::test
