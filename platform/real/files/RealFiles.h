// POSIX files behind the Files facet.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/real/Sys.h"

namespace mv::real {

// Folders renamed into whose syncs wait, and outputs closed but not yet named, shared by the
// outputs of one RealFiles.
struct PendingFolderSyncs {
    struct Held {
        std::string temporary;
        std::string target;
    };
    std::mutex lock;
    bool deferred = false;
    std::set<std::string> folders;
    bool holding = false;
    std::uint64_t lastHeld = 0;
    std::map<std::uint64_t, Held> held;
    std::map<std::thread::id, std::vector<HeldOutput>> heldBy;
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
    void holdOutputs() override;
    std::vector<HeldOutput> takeHeld() override;
    std::vector<bool> publish(const std::vector<HeldOutput>& outputs) override;

  private:
    sys::Calls& calls_;
    PendingFolderSyncs pending_;
    std::atomic<std::uint64_t> temporaries_{0};  // the batch's workers create at once
};

}  // namespace mv::real
