// POSIX files behind the Files facet.
#pragma once

#include "platform/Platform.h"

namespace mv::real {

class RealFiles final : public Files {
  public:
    using Files::openRead;
    std::unique_ptr<InputFile> openRead(const std::string& path, std::string& refusal) override;
    using Files::create;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& refusal) override;
    bool remove(const std::string& path) override;
    std::vector<std::string> listFolder(const std::string& folder) override;
};

}  // namespace mv::real
