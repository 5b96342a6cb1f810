// Factories of the real facets other than the terminal.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/RealTerminal.h"

namespace mv::real {

std::unique_ptr<Clock> makeClock();
std::unique_ptr<ProgramFile> makeProgramFile(const std::string& argv0);
std::unique_ptr<Ports> makePorts();
std::unique_ptr<Video> makeVideo(RealTerminal& terminal);

}  // namespace mv::real
