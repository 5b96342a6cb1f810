// The whole simulated PC, ready to hand to the program as its Platform.
#pragma once

#include "platform/sim/SimCalcVariables.h"
#include "platform/sim/SimCore.h"
#include "platform/sim/SimFiles.h"
#include "platform/sim/SimPorts.h"
#include "platform/sim/SimProgramFile.h"
#include "platform/sim/SimVideo.h"

namespace mv::sim {

struct SimPc {
    SimScreen screen;
    SimKeys keys;
    SimSpeaker speaker;
    SimClock clock;
    SimFiles files;
    SimProgramFile program;
    SimPorts ports;
    SimVideo video;
    SimProcess process;
    SimCalcVariables variables{files};
    Platform platform{screen,  keys,  speaker, clock,   files,
                      program, ports, video,   process, &variables};
};

}  // namespace mv::sim
