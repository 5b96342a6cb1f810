#include "tests/support/Support.h"

namespace mv::test {
namespace {

TEST(MainMenu, StatusLineRightAfterStartUp) {
    SimApp s;
    EXPECT_EQ(statusLine(s.app.picture), " Planes: 2 - Mem: Empty   ");
}

}  // namespace
}  // namespace mv::test
