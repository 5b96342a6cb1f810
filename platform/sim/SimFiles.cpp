/*
 * Keeps a whole file system in one map from path to bytes and hands out streams on it, with faults
 * injected on the way. Opening for reading fixes the bytes and the faults for that stream;
 * creating puts an entry under a temporary name in the map, which writes extend and closing
 * renames. Streams hold a reference to their SimFiles for its counters and limits, so it must
 * outlive them. Folders are mostly implied: they follow from the paths of files, plus the names in
 * `folders`.
 */
#include "platform/sim/SimFiles.h"

#include <algorithm>
#include <cstring>

namespace mv::sim {
namespace {

// Stands for "no read error"; half of it also caps seek positions.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

struct InputFaults {
    bool folder = false;
    bool seekFails = false;
    std::uint64_t readErrorAt = kNever;
};

class SimInput final : public InputFile {
  public:
    // The stream owns its own copy of the bytes, so replacing or removing the file afterwards does
    // not change what an open reader sees.
    SimInput(SimFiles& owner, std::vector<std::uint8_t> data, InputFaults faults)
        : owner_(owner), data_(std::move(data)), faults_(faults) {
        ++owner_.openInputs;
    }
    ~SimInput() override { close(); }
    ReadResult read(std::uint8_t* buffer, std::size_t n) override {
        ++owner_.readCalls;
        if (faults_.folder) return {0, std::string("Is a directory")};
        // A seek may leave pos_ beyond the end; such a read gives 0 bytes and no error, as at the
        // end of a file.
        std::size_t available = pos_ < data_.size() ? data_.size() - pos_ : 0;
        std::size_t count = std::min(n, available);
        // The test uses the bytes asked for, not those available, so a fault position beyond the
        // end still fires. With the error at 10 and pos_ at 8, a read of 2 succeeds, while a read
        // of 4 from a long file returns 2 bytes together with the error.
        bool fails = n > 0 && faults_.readErrorAt != kNever && pos_ + n > faults_.readErrorAt;
        if (fails)
            count = pos_ < faults_.readErrorAt
                        ? std::min<std::size_t>(count, faults_.readErrorAt - pos_)
                        : 0;
        if (count > 0) std::memcpy(buffer, data_.data() + pos_, count);
        pos_ += count;
        if (fails) return {count, std::string("Input/output error")};
        return {count, std::nullopt};
    }
    std::optional<std::uint64_t> size() override {
        if (faults_.folder) return std::nullopt;
        return data_.size();
    }
    bool seek(std::uint64_t position) override {
        if (faults_.folder || faults_.seekFails) return false;
        // The cap leaves room for read() to add n to pos_ without wrapping round to a small
        // number.
        pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, kNever / 2));
        return true;
    }
    void close() override {
        // The destructor calls this too, so open_ makes sure one input is counted down once.
        if (open_) --owner_.openInputs;
        open_ = false;
    }

  private:
    SimFiles& owner_;
    std::vector<std::uint8_t> data_;
    InputFaults faults_;
    std::size_t pos_ = 0;
    bool open_ = true;
};

// Written under a temporary name in `files`, moved to its name at close(), as the real
// backend does, so a test can see the old file stay whole while the new one is written.
class SimOutput final : public OutputFile {
  public:
    SimOutput(SimFiles& owner, std::string temporary, std::string path)
        : owner_(owner), temporary_(std::move(temporary)), path_(std::move(path)) {
        ++owner_.openOutputs;
    }
    ~SimOutput() override { discard(); }
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        auto it = owner_.files.find(temporary_);
        if (!open_ || it == owner_.files.end()) return false;
        std::size_t take = n;
        // The limit is shared by every output and used up as they write. With 10 left, a write of
        // 16 stores 10 bytes, leaves the limit at 0 and returns false; the stored part stays in
        // the temporary.
        if (owner_.writeLimit >= 0) take = std::min<std::size_t>(n, owner_.writeLimit);
        it->second.insert(it->second.end(), bytes, bytes + take);
        if (owner_.writeLimit >= 0) owner_.writeLimit -= static_cast<long>(take);
        return take == n;
    }
    bool close() override {
        if (!open_) return false;
        open_ = false;
        --owner_.openOutputs;
        auto it = owner_.files.find(temporary_);
        // A failed close drops the temporary and leaves whatever stood at path_ untouched.
        if (owner_.failClose || it == owner_.files.end()) {
            if (it != owner_.files.end()) owner_.files.erase(it);
            return false;
        }
        // The bytes are moved out first because erasing the entry invalidates the iterator.
        std::vector<std::uint8_t> bytes = std::move(it->second);
        owner_.files.erase(it);
        owner_.files[path_] = std::move(bytes);
        return true;
    }
    void discard() override {
        // After close() this does nothing, so the destructor only clears away an output that was
        // never closed.
        if (open_) --owner_.openOutputs;
        if (open_) owner_.files.erase(temporary_);
        open_ = false;
    }

  private:
    SimFiles& owner_;
    std::string temporary_;
    std::string path_;
    bool open_ = true;
};

std::string folderOf(const std::string& path) {
    // "a/b/c.txt" gives "a/b"; a path without a slash gives an empty string, which the callers
    // take as the top level.
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// A null result with an empty refusal means that nothing exists at the path; a filled refusal
// means it was denied.
std::unique_ptr<InputFile> SimFiles::openRead(const std::string& path, std::string& refusal) {
    refusal.clear();
    if (unreadable.count(path)) {
        refusal = "Permission denied";
        return nullptr;
    }
    InputFaults faults;
    faults.seekFails = seekErrors.count(path) != 0;
    if (readErrors.count(path)) faults.readErrorAt = 0;
    // A position set for the path overrides the plain read error, which fails from byte 0.
    if (auto at = readErrorAt.find(path); at != readErrorAt.end()) faults.readErrorAt = at->second;
    auto it = files.find(path);
    if (it != files.end()) return std::make_unique<SimInput>(*this, it->second, faults);
    if (folders.count(path) == 0) return nullptr;
    faults.folder = true;
    return std::make_unique<SimInput>(*this, std::vector<std::uint8_t>{}, faults);
}

std::unique_ptr<OutputFile> SimFiles::create(const std::string& path, std::string& refusal) {
    refusal.clear();
    if (uncreatable.count(path) || path.empty() || path.back() == '/') {
        refusal = "Permission denied";
        return nullptr;
    }
    std::string folder = folderOf(path);
    if (!folder.empty() && folders.count(folder) == 0) {
        // A file directly inside makes its folder exist; "a/b/c.txt" alone proves "a/b" but not
        // "a".
        bool holds = std::any_of(files.begin(), files.end(),
                                 [&](const auto& f) { return folderOf(f.first) == folder; });
        if (!holds) {
            refusal = "No such file or directory";
            return nullptr;
        }
    }
    const std::string base = path.substr(folder.empty() ? 0 : folder.size() + 1);
    std::string temporary;
    do {
        // The first output for "out/a.bin" becomes "out/.a.bin.100000.tmp". The remainder keeps
        // the number at six digits, and the loop passes over names already taken.
        temporary = (folder.empty() ? "" : folder + "/") + "." + base + "." +
                    std::to_string(100000 + temporaries++ % 900000) + ".tmp";
    } while (files.count(temporary));
    // The empty entry must exist before the first write, since SimOutput looks it up and fails
    // without it.
    files[temporary].clear();
    return std::make_unique<SimOutput>(*this, temporary, path);
}

bool SimFiles::remove(const std::string& path) {
    return files.erase(path) != 0;
}

// Lists direct children only and leaves out subfolders. An output still being written appears
// under its temporary name.
std::vector<std::string> SimFiles::listFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& [path, data] : files) {
        if (folderOf(path) == folder)
            names.push_back(path.substr(folder.empty() ? 0 : folder.size() + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<FolderEntry> SimFiles::listEntries(const std::string& folder) {
    std::vector<FolderEntry> entries;
    // A set, because several files below one subfolder would otherwise list it several times.
    std::set<std::string> subfolders;
    auto inside = [&folder](const std::string& path) -> std::optional<std::string> {
        if (folder.empty()) return path;
        // Checking for the slash keeps "ab/x" out of folder "a", and the length check leaves out
        // the folder itself.
        if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/')
            return path.substr(folder.size() + 1);
        return std::nullopt;
    };
    auto note = [&](const std::string& path, bool isFolder) {
        std::optional<std::string> rest = inside(path);
        if (!rest) return;
        std::size_t slash = rest->find('/');
        // Anything deeper counts only through its first part: for folder "a", "a/b/c.txt" adds
        // subfolder "b".
        if (slash != std::string::npos) {
            std::string first = rest->substr(0, slash);
            if (first != "." && first != "..") subfolders.insert(first);
        } else if (isFolder) {
            subfolders.insert(*rest);
        } else {
            auto time = modified.find(path);
            entries.push_back(
                {*rest, false, files.at(path).size(), time == modified.end() ? 0 : time->second});
        }
    };
    for (const auto& [path, data] : files) note(path, false);
    for (const std::string& path : folders) note(path, true);
    for (const std::string& name : subfolders) entries.push_back({name, true, 0, 0});
    return entries;
}

}  // namespace mv::sim
