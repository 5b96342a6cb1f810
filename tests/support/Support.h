// Shared test library: a program on the simulated PC and domain assertions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/SimPc.h"
#include "shell/Shell.h"

namespace mv::test {

// A started program (start-up steps done, menu not drawn) on a simulated PC.
struct SimApp {
    sim::SimPc pc;
    AppState app{pc.platform};
    SimApp();
    sim::SimKeys& keys() { return pc.keys; }
    sim::SimScreen& screen() { return pc.screen; }
};

// The text of row `row` from `column` for `count` cells.
::testing::AssertionResult rowHolds(const sim::SimScreen& screen, int column, int row,
                                    const std::string& text);
// Every cell of a range has the attribute.
::testing::AssertionResult attrsAre(const sim::SimScreen& screen, int column, int row, int count,
                                    std::uint8_t attr);
// A file's bytes equal the expected ones (first difference reported).
::testing::AssertionResult bytesEqual(const std::vector<std::uint8_t>& actual,
                                      const std::vector<std::uint8_t>& expected);

// True when some row of the screen holds the text.
bool screenShows(const sim::SimScreen& screen, const std::string& text);
// Runs program code until it waits for a key the test did not script (true),
// or until it returns first (false).
bool runsOutOfKeys(const std::function<void()>& run);

// A test name made of a case's description: its words capitalised and joined, anything a
// test name cannot hold left out ("file read-only, 2 levels" -> "FileReadOnly2Levels").
std::string caseName(const std::string& description);
// Names each case of a TEST_P by what PrintTo says of it, so a failure says which case.
struct NamedByPrint {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return caseName(::testing::PrintToString(info.param));
    }
};

// `s` written `n` times.
std::string times(int n, const std::string& s);

std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values);
// Reads a whole host file (fixtures of the repository or the shared suite).
std::vector<std::uint8_t> readHostFile(const std::string& path);

// The bytes of base64 text; characters outside the alphabet are passed over.
std::vector<std::uint8_t> base64Decode(const std::string& text);

}  // namespace mv::test
