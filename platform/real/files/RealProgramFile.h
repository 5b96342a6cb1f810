// The program's own executable as the keeper of the five settings bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Platform.h"
#include "platform/real/Sys.h"

namespace mv::real {

// The ELF section that holds the settings bytes and nothing else.
inline constexpr char kSettingsSection[] = ".mvsettings";

// File offset of the settings bytes in an ELF image, found from its section
// headers; nullopt, with the reason in `why`, unless exactly one well-formed
// section has the name.
std::optional<std::uint64_t> findSettingsOffset(std::span<const std::uint8_t> image,
                                                std::string& why);

// The program file at an absolute `path`, said to have started with `initial`
// (makeProgramFile takes both from the running program); its calls go to `calls`.
std::unique_ptr<ProgramFile> makeProgramFileAt(const std::string& path,
                                               const SettingsBytes& initial,
                                               sys::Calls& calls = sys::systemCalls());

}  // namespace mv::real
