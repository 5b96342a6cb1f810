# Writes the calculator viewer's code as a C++ header: run by the build with
# -DFIRST=code linked at 0 -DSECOND=code linked elsewhere -DOUT=header.
# The two links must be byte for byte the same: the calculators load a program
# anywhere and the viewer carries no relocation table.
file(READ ${FIRST} first HEX)
file(READ ${SECOND} second HEX)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "the calculator viewer's code depends on its address: refer to its labels relative to the program counter")
endif()
string(LENGTH "${first}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${first}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT}.tmp "// Made by the build from calc/viewer/viewer.s (cmake/EmbedViewer.cmake).
#pragma once
#include <array>
#include <cstdint>
namespace mv::generated {
inline constexpr bool kViewerBuilt = true;
inline constexpr std::array<std::uint8_t, ${size}> kViewerCode{
    ${bytes}};
}  // namespace mv::generated
")
configure_file(${OUT}.tmp ${OUT} COPYONLY)
file(REMOVE ${OUT}.tmp)
