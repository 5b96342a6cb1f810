// Placeholder until the real video lands; removed by its owner.
#include <cstdio>
#include <cstdlib>

#include "platform/real/RealFacets.h"

namespace mv::real {
namespace {

class NoVideo final : public Video {
  public:
    void setMode(int) override {}
    Frame& frame() override { return frame_; }
    void loadDac(const Palette&) override {}
    void present() override {}
    void moveTextCursor(int, int) override {}
    void teletype(std::uint8_t, std::uint8_t) override {}

  private:
    Frame frame_{};
};

}  // namespace

std::unique_ptr<Video> makeVideo(RealTerminal&) {
    return std::make_unique<NoVideo>();
}

}  // namespace mv::real
