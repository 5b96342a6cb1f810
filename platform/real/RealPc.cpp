/*
 * Builds the facets and ties them into one Platform, which refers to them rather than owning them.
 * The terminal fills several of its places, and the video draws on that same terminal.
 */
#include "platform/real/RealPc.h"

#include "platform/CalcVariables.h"
#include "platform/real/RealFacets.h"
#include "platform/real/files/RealFiles.h"
#include "platform/real/terminal/RealTerminal.h"

namespace mv::real {

// Members are destroyed in reverse order: platform goes before what it refers to, and video before
// the terminal it was made with.
struct RealPc::Parts {
    std::unique_ptr<RealTerminal> terminal;
    std::unique_ptr<Clock> clock;
    RealFiles files;
    std::unique_ptr<ProgramFile> program;
    std::unique_ptr<Ports> ports;
    std::unique_ptr<Video> video;
    std::unique_ptr<CalcVariables> variables;
    std::unique_ptr<Platform> platform;
};

RealPc::RealPc(int argc, char** argv) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.terminal = makeTerminal();
    p.clock = makeClock();
    p.program = makeProgramFile(argc > 0 ? argv[0] : "");
    p.ports = makePorts();
    p.video = makeVideo(*p.terminal);
    p.variables = makeCalcVariables();
    p.platform.reset(new Platform{*p.terminal, *p.terminal, *p.terminal, *p.clock, p.files,
                                  *p.program, *p.ports, *p.video, *p.terminal, p.variables.get()});
}

RealPc::~RealPc() {
    // Runs while all the parts still exist.
    if (parts_ && parts_->terminal) parts_->terminal->restore();
}

Platform& RealPc::platform() {
    return *parts_->platform;
}

}  // namespace mv::real
