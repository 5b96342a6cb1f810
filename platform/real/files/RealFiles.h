// POSIX files behind the Files facet.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/Platform.h"
#include "platform/real/Sys.h"

namespace mv::real {

// Folders renamed into whose syncs wait, shared by the outputs of one RealFiles.
struct PendingFolderSyncs {
    std::mutex lock;
    bool deferred = false;
    std::set<std::string> folders;
};

class RealFiles final : public Files {
  public:
    explicit RealFiles(sys::Calls& calls = sys::systemCalls()) : calls_(calls) {}
    using Files::openRead;
    std::unique_ptr<InputFile> openRead(const std::string& path, std::string& refusal) override;
    using Files::create;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& refusal) override;
    bool remove(const std::string& path) override;
    std::vector<std::string> listFolder(const std::string& folder) override;
    std::vector<FolderEntry> listEntries(const std::string& folder) override;
    void deferFolderSyncs() override;
    void syncFolders() override;

  private:
    sys::Calls& calls_;
    PendingFolderSyncs pending_;
    std::atomic<std::uint64_t> temporaries_{0};  // the batch's workers create at once
};

}  // namespace mv::real
