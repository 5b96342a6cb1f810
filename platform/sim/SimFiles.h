// In-memory files for the simulated PC, with faults on demand.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace mv::sim {

class SimFiles final : public Files {
  public:
    using Files::openRead;
    std::unique_ptr<InputFile> openRead(const std::string& path, std::string& refusal) override;
    using Files::create;
    std::unique_ptr<OutputFile> create(const std::string& path, std::string& refusal) override;
    bool remove(const std::string& path) override;
    std::vector<std::string> listFolder(const std::string& folder) override;
    std::vector<FolderEntry> listEntries(const std::string& folder) override;

    void put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        files[path] = bytes;
    }
    void put(const std::string& path, const std::string& bytes) {
        files[path] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    bool has(const std::string& path) const { return files.count(path) != 0; }
    const std::vector<std::uint8_t>& bytes(const std::string& path) const { return files.at(path); }
    std::string text(const std::string& path) const {
        const auto& b = files.at(path);
        return std::string(b.begin(), b.end());
    }

    std::map<std::string, std::vector<std::uint8_t>> files;
    // Folders that exist besides those holding files; opening one for reading
    // succeeds, as on Linux, but its reads fail with "Is a directory".
    std::set<std::string> folders;
    std::map<std::string, std::int64_t> modified;  // a file's last change; 0 when not set
    std::set<std::string> unreadable;              // these exist, but opening them is refused
    std::set<std::string> readErrors;              // reads of these fail with an I/O error
    // Reads reaching this byte position of the file fail with an I/O error.
    std::map<std::string, std::uint64_t> readErrorAt;
    std::set<std::string> seekErrors;   // seeks in these fail
    std::set<std::string> uncreatable;  // creating these fails
    long writeLimit = -1;               // total bytes writes may still take (-1: no limit)
    bool failClose = false;             // closing an output file fails
    std::uint64_t temporaries = 0;      // outputs started, which number their temporaries
    int openInputs = 0;                 // input files not yet closed
    int openOutputs = 0;
    std::uint64_t readCalls = 0;  // reads asked of input files
};

}  // namespace mv::sim
