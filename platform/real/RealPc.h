// The real machine: the user's terminal, the POSIX file system, the program's
// own file, ppdev and termios ports, a monotonic tick clock, terminal graphics.
#pragma once

#include <memory>
#include <string>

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

// The real facets a front end may take one by one, without a whole RealPc.
std::unique_ptr<Clock> makeClock();
// The machine's ports, probed at the first question.
std::unique_ptr<Ports> makePorts();
// One device file as the port: a ppdev parallel port, else a serial terminal device.
PortOpen openDevicePort(const std::string& path, bool parallel);
// The calculators' own link over every cable of the link library; COM1-COM4 are the black
// serial cable with `blackSerial`, else the gray one.
std::unique_ptr<CalcVariables> makeCalcVariables(bool blackSerial = false);

// Terminal graphics for a picture among a command's other output: the kind the
// terminal's answer or the environment suggests (chosen), or the one named.
enum class InlineGraphics { chosen, blocks, sixel, kitty };
// The frame's top-left width x height pixels in the DAC's colours, each pixel scale x scale
// (blocks: 4x8 pixels a cell at scale 1), as bytes that begin at the cursor and leave it
// below; `answer` is the terminal's to inlineGraphicsQuery() or empty; "OK" or why not.
ResultText inlineGraphics(const Frame& frame, const Palette& dac, int width, int height,
                          InlineGraphics choice, int scale, char** environment,
                          const std::string& answer, std::string& out);
// The question inlineGraphics() takes the answer to, and the answer's last byte.
std::string inlineGraphicsQuery();
// Asks the terminal on `outFd` and reads its answer from `inFd` in raw mode, which is
// put back before returning; empty when either is no terminal or nothing came in time.
std::string askTerminal(int inFd, int outFd, const std::string& request, int timeoutMs);

}  // namespace mv::real
