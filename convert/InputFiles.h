// The files morvane-convert reads: standard input ("-"), and inputs that are
// pipes or character devices, are read once, to a bound, and served from memory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/real/files/RealFiles.h"

namespace mv::convert {

class CommandFiles final : public Files {
  public:
    // A stream is read to mostBytes and one byte more, so that a longer one is
    // told from one of that length; standardInput is the descriptor of "-".
    explicit CommandFiles(std::uint64_t mostBytes, int standardInput = 0)
        : mostBytes_(mostBytes), standardInput_(standardInput) {}
    using Files::openRead;
    std::unique_ptr<InputFile> openRead(const std::string& path, std::string& refusal) override;
    using Files::create;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& refusal) override {
        return real_.create(path, refusal);
    }
    bool remove(const std::string& path) override { return real_.remove(path); }
    void deferFolderSyncs() override { real_.deferFolderSyncs(); }
    void syncFolders() override { real_.syncFolders(); }
    void holdOutputs() override { real_.holdOutputs(); }
    std::vector<HeldOutput> takeHeld() override { return real_.takeHeld(); }
    std::vector<bool> publish(const std::vector<HeldOutput>& outputs) override {
        return real_.publish(outputs);
    }
    std::vector<std::string> listFolder(const std::string& folder) override {
        return real_.listFolder(folder);
    }

  private:
  public:
    // A stream's bytes in pieces of kPieceBytes, so that growing it never copies
    // what was read: a stream over the limit costs the limit, not twice or thrice it.
    static constexpr std::size_t kPieceBytes = 1 << 20;
    struct Stream {
        std::vector<std::vector<std::uint8_t>> pieces;
        std::uint64_t size = 0;
        std::string error;   // why a read was refused; the bytes before it are kept
        std::mutex reading;  // held while the stream is read, so that it is read once
        bool read = false;
    };

  private:
    void capture(Stream& stream, int fd);
    std::unique_ptr<InputFile> openStream(const std::string& path, std::string& refusal);

    std::uint64_t mostBytes_;
    int standardInput_;
    real::RealFiles real_;
    // Held only to find or add a stream: a job reading a slow pipe must not stop the
    // others opening their files.
    std::mutex streamsLock_;
    std::map<std::string, Stream> streams_;
};

}  // namespace mv::convert
