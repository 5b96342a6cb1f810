// The link ports of the real backend: ppdev parallel ports and serial
// terminal devices, each opened for one transfer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/real/RealFacets.h"

namespace mv::real {

// Ports over the devices a probe finds; the probe runs once, at the first question.
std::unique_ptr<Ports> makePortsOver(std::function<std::vector<PortDevice>()> probe);
std::unique_ptr<Ports> makePortsOver(std::function<PortSurvey()> survey);

}  // namespace mv::real
