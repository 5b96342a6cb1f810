// Morvane: turns a small picture into TI-92 gray bit planes.
#include "platform/real/RealPc.h"
#include "shell/Shell.h"

int main(int argc, char** argv) {
    mv::real::RealPc pc(argc, argv);
    return mv::runMorvane(pc.platform());
}
