// The real program file: finding the settings block, the start-up probe, and
// stores that fail or are killed at every step, on copies of the built program.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/real/RealFacets.h"
#include "platform/real/Sys.h"
#include "platform/real/files/RealProgramFile.h"
#include "tests/support/FaultyCalls.h"
#include "tests/support/RealProgram.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

using real::findSettingsOffset;
using real::makeProgramFileAt;

// The built program and where readelf sees its settings.
struct Built {
    std::vector<std::uint8_t> bytes;
    // The tests check that the index here is not negative before they use it, because a program
    // without the section leaves a default ElfSection in this field.
    ElfSection settings;
    int dataIndex = -1;   // another section, to borrow or lend a name
    int namesIndex = -1;  // the section name table
};

// The program is read from disk once, on the first call, and every later caller shares that image.
// It is handed out as const, so a test that wants a damaged or altered image has to copy the bytes
// first.
const Built& built() {
    static const Built b = [] {
        Built r;
        r.bytes = fileBytes(MV_BINARY);
        // A section that is not found becomes a default ElfSection instead of an exception, so the
        // failure shows up as an assertion in a test and not as a crash in this initializer.
        r.settings = sectionOf(MV_BINARY, real::kSettingsSection).value_or(ElfSection{});
        r.dataIndex = sectionOf(MV_BINARY, ".data").value_or(ElfSection{}).index;
        r.namesIndex = sectionOf(MV_BINARY, ".shstrtab").value_or(ElfSection{}).index;
        return r;
    }();
    return b;
}

// The built program with the settings bytes replaced.
std::vector<std::uint8_t> builtWith(const SettingsBytes& settings) {
    std::vector<std::uint8_t> bytes = built().bytes;
    // The copy trusts the offset from readelf, so the settings section must exist. A short list
    // such as {5, 0, 0, 1} sets the leading bytes and leaves the rest of the block zero, and those
    // zeros are written as well.
    std::memcpy(bytes.data() + built().settings.offset, settings.data(), settings.size());
    return bytes;
}

// Header access on an ELF64 image, for making damaged copies.
struct ElfEdit {
    // This is a reference, so edits land directly in the caller's vector. The vector must outlive
    // the ElfEdit and be long enough for the header and the entries that are touched, since
    // nothing here checks bounds.
    std::vector<std::uint8_t>& b;
    // The header is copied out with memcpy because a byte vector promises neither the alignment
    // nor the type that a cast pointer would need.
    Elf64_Ehdr header() const {
        Elf64_Ehdr h;
        std::memcpy(&h, b.data(), sizeof h);
        return h;
    }
    void setHeader(const Elf64_Ehdr& h) { std::memcpy(b.data(), &h, sizeof h); }
    // Gives the file offset of section header i. The step is the ELF64 entry size of 64 bytes, not
    // the header's e_shentsize, so at(3) is e_shoff + 192.
    std::size_t at(int i) const { return header().e_shoff + std::size_t(i) * sizeof(Elf64_Shdr); }
    Elf64_Shdr section(int i) const {
        Elf64_Shdr s;
        std::memcpy(&s, b.data() + at(i), sizeof s);
        return s;
    }
    void setSection(int i, const Elf64_Shdr& s) { std::memcpy(b.data() + at(i), &s, sizeof s); }
    // Reads the header, lets the caller change the copy and writes it back. Without the write-back
    // the change would be lost, because header() returns a value.
    template <class F>
    void header(F change) {
        Elf64_Ehdr h = header();
        change(h);
        setHeader(h);
    }
    // The same read, change and write-back for one section header. The index is not checked, so a
    // negative one would reach in front of the table.
    template <class F>
    void section(int i, F change) {
        Elf64_Shdr s = section(i);
        change(s);
        setSection(i, s);
    }
};

// Compares two independent views of the built program: where readelf puts the settings section and
// where findSettingsOffset finds it. The later tests patch images at the readelf offset, so they
// depend on this agreement.
TEST(SettingsBlock, TheBuiltProgramCarriesTheFreshSettingsInItsOwnSection) {
    const Built& b = built();
    ASSERT_GE(b.settings.index, 0) << "readelf finds no " << real::kSettingsSection;
    EXPECT_EQ(b.settings.size, kSettingsBytes);
    // This must stop the test when it fails, because the loop below indexes the image without a
    // bounds check.
    ASSERT_LE(b.settings.offset + kSettingsBytes, b.bytes.size());
    for (std::size_t i = 0; i < kSettingsBytes; ++i)
        EXPECT_EQ(b.bytes[b.settings.offset + i], kFreshSettings[i]);
    std::string why;
    EXPECT_EQ(findSettingsOffset(b.bytes, why), b.settings.offset) << why;
}

// One way to alter a copy of the image, with the expected outcome. The function changes the bytes
// in place and may also shorten them.
struct DamageCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    // True for images that are unusual but valid ELF: the settings must then be found at the same
    // offset as in the untouched program.
    bool stillFound;
};

// Each case breaks or rearranges one thing in a fresh copy. A refused image must give no offset
// and a reason in words, since a wrong offset would make a store overwrite unrelated bytes of the
// program.
TEST(SettingsBlock, IsFoundOnlyWhenExactlyOneWellFormedSectionHoldsIt) {
    const Built& b = built();
    ASSERT_GE(b.settings.index, 0);
    ASSERT_GE(b.dataIndex, 0);
    ASSERT_GE(b.namesIndex, 0);
    const int s = b.settings.index;
    const int d = b.dataIndex;
    const DamageCase cases[] = {
        {"as built", [](auto&) {}, true},
        {"cut to 40 bytes", [](auto& x) { x.resize(40); }, false},
        {"not ELF", [](auto& x) { x[1] = 'X'; }, false},
        {"other byte order", [](auto& x) { x[EI_DATA] = ELFDATA2MSB; }, false},
        {"unknown class", [](auto& x) { x[EI_CLASS] = 7; }, false},
        {"no section table", [](auto& x) { ElfEdit{x}.header([](auto& h) { h.e_shoff = 0; }); },
         false},
        {"section table past the end",
         [](auto& x) { ElfEdit{x}.header([&](auto& h) { h.e_shoff = x.size() + 8; }); }, false},
        {"cut inside the section table", [](auto& x) { x.resize(ElfEdit{x}.at(3) + 10); }, false},
        {"wrong entry size",
         [](auto& x) { ElfEdit{x}.header([](auto& h) { h.e_shentsize = 40; }); }, false},
        {"name table index out of range",
         [](auto& x) { ElfEdit{x}.header([](auto& h) { h.e_shstrndx = h.e_shnum; }); }, false},
        {"name table of the wrong type",
         [&](auto& x) {
             // The name table's bytes stay where they were, so looking up names would still work.
             // Only the check of the section type can refuse this image.
             ElfEdit{x}.section(b.namesIndex, [](auto& t) { t.sh_type = SHT_PROGBITS; });
         },
         false},
        {"name table past the end",
         [&](auto& x) {
             // An offset equal to the file size puts the first byte of the table just past the
             // end, the smallest offset at which nothing of it is left.
             ElfEdit{x}.section(b.namesIndex, [&](auto& t) { t.sh_offset = x.size(); });
         },
         false},
        {"settings section renamed",
         [&](auto& x) {
             ElfEdit e{x};
             // Borrowing the name of .data keeps the name offset valid, so the case tests a
             // missing settings section and not a broken name.
             auto other = e.section(d).sh_name;
             e.section(s, [&](auto& t) { t.sh_name = other; });
         },
         false},
        {"settings name beyond the name table",
         [&](auto& x) { ElfEdit{x}.section(s, [](auto& t) { t.sh_name = 0xFFFFFFF0u; }); }, false},
        {"settings name twice",
         [&](auto& x) {
             ElfEdit e{x};
             // Now .data carries the settings name too. Taking the first match would look right
             // here, yet the search has to refuse because it cannot tell which of the two is
             // meant.
             auto mine = e.section(s).sh_name;
             e.section(d, [&](auto& t) { t.sh_name = mine; });
         },
         false},
        {"settings past the end",
         [&](auto& x) { ElfEdit{x}.section(s, [&](auto& t) { t.sh_offset = x.size() - 2; }); },
         false},
        {"settings without file bytes",
         [&](auto& x) { ElfEdit{x}.section(s, [](auto& t) { t.sh_type = SHT_NOBITS; }); }, false},
        {"settings one byte short",
         [&](auto& x) { ElfEdit{x}.section(s, [](auto& t) { t.sh_size = kSettingsBytes - 1; }); },
         false},
        {"count kept in entry 0",
         [](auto& x) {
             ElfEdit e{x};
             // ELF lets e_shnum be 0 and keeps the real number of sections in sh_size of entry 0.
             // The count is read before the header is cleared, as it would be gone afterwards.
             auto count = e.header().e_shnum;
             e.section(0, [&](auto& t) { t.sh_size = count; });
             e.header([](auto& h) { h.e_shnum = 0; });
         },
         true},
        {"name table index kept in entry 0",
         [](auto& x) {
             ElfEdit e{x};
             // In the same way SHN_XINDEX in e_shstrndx means that the real index of the name
             // table stands in sh_link of entry 0.
             auto index = e.header().e_shstrndx;
             e.section(0, [&](auto& t) { t.sh_link = index; });
             e.header([](auto& h) { h.e_shstrndx = SHN_XINDEX; });
         },
         true},
        {"count in entry 0 larger than the file",
         [](auto& x) {
             ElfEdit e{x};
             // 1u << 30 entries of 64 bytes would make a table of 64 GiB. The count has to be held
             // against the file size before the table is walked.
             e.section(0, [](auto& t) { t.sh_size = 1u << 30; });
             e.header([](auto& h) { h.e_shnum = 0; });
         },
         false},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case keeps the damage of one from reaching the next.
        std::vector<std::uint8_t> image = b.bytes;
        c.damage(image);
        std::string why;
        auto found = findSettingsOffset(image, why);
        if (c.stillFound) {
            EXPECT_EQ(found, b.settings.offset) << why;
        } else {
            EXPECT_FALSE(found.has_value());
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(RealProgramFile, TheRunningProgramIsNamedByItsAbsolutePath) {
    // The tests link the same settings block as the program itself.
    auto program = real::makeProgramFile("morvane_tests");
    // The path is compared in canonical form, with symbolic links resolved, so the name passed in
    // does not decide the result.
    EXPECT_EQ(program->path(), std::filesystem::canonical("/proc/self/exe").string());
    SettingsBytes fresh{};
    std::copy(std::begin(kFreshSettings), std::end(kFreshSettings), fresh.begin());
    EXPECT_EQ(program->initialSettings(), fresh);
}

// Fails the n-th wrapped system call named `call` (any call when empty).
std::function<int(const char*)> failNth(std::string call, int n, int error,
                                        std::string* failed = nullptr) {
    // The count lives behind a shared pointer because the lambda captures by value and
    // std::function may copy it; the copies then go on counting together. With "faccessat" and n =
    // 2, the first faccessat passes and the second one fails.
    auto seen = std::make_shared<int>(0);
    return [=](const char* name) {
        // Calls with another name are let through without being counted, so n refers to the named
        // call alone.
        if (!call.empty() && call != name) return 0;
        if (++*seen != n) return 0;
        // Recording the name tells the caller that the fault was really reached. The string must
        // live as long as the returned function is in use.
        if (failed) *failed = name;
        return error;
    };
}

// Each case builds its own copy on disk, makes at most one system call fail during the probe and
// checks the kind of fault. When a file is both unwritable and damaged, read-only is the answer
// expected. In each case the file's bytes and the folder's contents must be unchanged.
TEST(RealProgramFile, ProbeNamesTheProblemAndWritesNothing) {
    struct ProbeCase {
        const char* name;
        const char* failCall;  // nullptr: no fault
        int nth;
        int error;
        bool damage;
        std::optional<ProgramFileFault> fault;
    };
    const ProbeCase cases[] = {
        {"a sound copy", nullptr, 0, 0, false, std::nullopt},
        {"file cannot be opened", "open", 1, EACCES, false, ProgramFileFault::readOnly},
        {"file cannot be read", "read", 1, EIO, false, ProgramFileFault::readOnly},
        {"file not writable", "faccessat", 1, EROFS, false, ProgramFileFault::readOnly},
        {"folder not writable", "faccessat", 2, EACCES, false, ProgramFileFault::readOnly},
        {"settings block missing", nullptr, 0, 0, true, ProgramFileFault::damaged},
        {"read-only wins over damaged", "faccessat", 1, EROFS, true, ProgramFileFault::readOnly},
    };
    FaultyCalls calls;
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::vector<std::uint8_t> image = built().bytes;
        if (c.damage) {
            ElfEdit e{image};
            // Renaming the section damages nothing but the search for the settings. The image is
            // still well-formed ELF.
            auto other = e.section(built().dataIndex).sh_name;
            e.section(built().settings.index, [&](auto& t) { t.sh_name = other; });
        }
        writeBytes(folder / "morvane", image);
        auto program = makeProgramFileAt(folder / "morvane", {0, 1, 0, 0}, calls);
        // The fault is armed after the object is made, so the n-th call is counted from the start
        // of the probe.
        if (c.failCall) calls.refuse = failNth(c.failCall, c.nth, c.error);
        auto problem = program->probe();
        // The same FaultyCalls serves all cases, so the fault must be taken away before the next
        // one.
        calls.refuse = nullptr;
        if (!c.fault) {
            EXPECT_FALSE(problem.has_value()) << problem->cause;
        } else {
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(problem->fault, *c.fault) << problem->cause;
            EXPECT_FALSE(problem->cause.empty());
        }
        EXPECT_TRUE(bytesEqual(fileBytes(folder / "morvane"), image));
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"morvane"});
    }
}

// A path with nothing behind it and a path to a folder are both reported as read-only, and a store
// to either must return an error instead of creating or replacing something.
TEST(RealProgramFile, ProbeOfAMissingOrFolderPathIsReadOnly) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "folder");
    for (const std::string& path : {folder / "missing", folder / "folder"}) {
        SCOPED_TRACE(path);
        auto problem = makeProgramFileAt(path, {0, 1, 0, 0})->probe();
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->fault, ProgramFileFault::readOnly);
        EXPECT_NE(makeProgramFileAt(path, {0, 1, 0, 0})->store({1, 1, 0, 0}), std::nullopt);
    }
}

TEST(RealProgramFile, StoreChangesOnlyTheFourBytesAndKeepsTheMode) {
    struct StoreCase {
        mode_t mode;
        SettingsBytes settings;
    };
    // Mode 04751 includes the set-user-ID bit, which Linux can clear when a file is written or
    // changes owner, so it shows whether the full mode survives and not just the permission bits.
    const StoreCase cases[] = {
        {0755, {0, 1, 0, 0}},
        {0755, {5, 0, 0, 1}},
        {0700, {7, 1, 1, 1}},
        {04751, {2, 1, 0, 0}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.settings));
        TempFolder folder;
        writeBytes(folder / "morvane", built().bytes, c.mode);
        auto program = makeProgramFileAt(folder / "morvane", {0, 1, 0, 0});
        EXPECT_EQ(program->store(c.settings), std::nullopt);
        // The whole file is compared, not just the settings, so a shifted, cut or padded copy is
        // noticed too.
        EXPECT_TRUE(bytesEqual(fileBytes(folder / "morvane"), builtWith(c.settings)));
        EXPECT_EQ(modeOf(folder / "morvane"), c.mode);
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"morvane"});
        // A later store starts from what the file holds now.
        EXPECT_EQ(program->store({4, 1, 1, 0}), std::nullopt);
        EXPECT_TRUE(bytesEqual(fileBytes(folder / "morvane"), builtWith({4, 1, 1, 0})));
    }
}

// Every extended attribute of a file, by name.
std::map<std::string, std::vector<std::uint8_t>> attributesOf(const std::string& path) {
    std::map<std::string, std::vector<std::uint8_t>> all;
    // 64 KiB is the largest name list and the largest single value Linux allows, so one call is
    // enough for each.
    std::vector<char> names(65536);
    ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
    // The names lie one after another, each ended by a zero byte. For "user.a" and "user.b" n is
    // 14 and the names start at 0 and 7. If listing fails, n is -1 and the map stays empty.
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
        std::vector<std::uint8_t> value(65536);
        ssize_t got = ::getxattr(path.c_str(), &names[at], value.data(), value.size());
        // A value that cannot be read is kept as an empty one, so its name still takes part in
        // comparisons.
        value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        all[&names[at]] = value;
    }
    return all;
}

// File capabilities (revision 2) holding cap_net_raw as permitted.
std::vector<std::uint8_t> capabilityNetRaw() {
    // The kernel takes this attribute only in its fixed layout: a revision word followed by two
    // pairs of permitted and inheritable words, 20 bytes in little-endian order. Capability number
    // 13 is bit 13 of the first permitted word.
    std::vector<std::uint8_t> b;
    putLe(b, 0x02000000, 4);
    putLe(b, 1u << 13, 4);
    putLe(b, 0, 4);
    putLe(b, 0, 4);
    putLe(b, 0, 4);
    return b;
}

TEST(RealProgramFile, AStoreKeepsTheAclCapabilitiesAndOtherAttributes) {
    FaultyCalls calls;
    TempFolder folder;
    const std::string path = folder / "morvane";
    writeBytes(path, built().bytes, 0755);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> wanted = {
        {"user.mv.origin", {'t', 'e', 's', 't'}},
        {"system.posix_acl_access", aclLettingNobodyWrite()},
    };
    // Setting file capabilities needs privileges, so an ordinary user runs the test without this
    // attribute.
    if (::geteuid() == 0) wanted.emplace_back("security.capability", capabilityNetRaw());
    for (const auto& [name, value] : wanted) {
        ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
            << name << ": " << std::strerror(errno);
    }
    const auto before = attributesOf(path);
    // Makes sure the snapshot really holds the attributes. Otherwise two empty maps would compare
    // equal further down.
    for (const auto& [name, value] : wanted) EXPECT_TRUE(before.count(name)) << name;
    // The mode is read after the ACL is set, because an access ACL can change the group bits of
    // the mode.
    const mode_t mode = modeOf(path);

    auto program = makeProgramFileAt(path, {0, 1, 0, 0}, calls);
    ASSERT_EQ(program->store({5, 1, 1, 0}), std::nullopt);
    EXPECT_TRUE(bytesEqual(fileBytes(path), builtWith({5, 1, 1, 0})));
    EXPECT_EQ(attributesOf(path), before);
    EXPECT_EQ(modeOf(path), mode);

    // One that cannot be copied fails the store, and the old file stays as it was.
    calls.refuse = [](const char* call) { return std::strcmp(call, "fsetxattr") == 0 ? EPERM : 0; };
    auto error = program->store({0, 0, 0, 0});
    calls.refuse = nullptr;
    ASSERT_TRUE(error);
    // The message has to carry the system's own text for the error, so the user learns why the
    // store failed.
    EXPECT_NE(error->find(std::strerror(EPERM)), std::string::npos) << *error;
    EXPECT_TRUE(bytesEqual(fileBytes(path), builtWith({5, 1, 1, 0})));
    EXPECT_EQ(attributesOf(path), before);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"morvane"});
}

// Runs the same store again and again and lets the first wrapped call fail, then the second, and
// so on, each time in a new folder. The loop ends at the first run that finishes without reaching
// its fault.
TEST(RealProgramFile, AStoreFailingAtAnyStepLeavesTheOldOrTheNewFileWhole) {
    FaultyCalls calls;
    const SettingsBytes wanted{6, 0, 0, 1};
    const std::vector<std::uint8_t> before = built().bytes;
    const std::vector<std::uint8_t> after = builtWith(wanted);
    std::set<std::string> failedCalls;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("failing call " + std::to_string(step));
        TempFolder folder;
        writeBytes(folder / "morvane", before, 0751);
        auto program = makeProgramFileAt(folder / "morvane", {0, 1, 0, 0}, calls);
        std::string failed;
        calls.refuse = failNth("", step, ENOSPC, &failed);
        auto error = program->store(wanted);
        calls.refuse = nullptr;
        // An error must leave the old bytes in place. A fault in a call the store can do without
        // may still end in success, and then the new bytes must be complete; a mix of both is
        // never accepted.
        if (error) {
            EXPECT_FALSE(failed.empty()) << "failed without a fault: " << *error;
            EXPECT_TRUE(bytesEqual(fileBytes(folder / "morvane"), before)) << "after " << failed;
        } else {
            EXPECT_TRUE(bytesEqual(fileBytes(folder / "morvane"), after)) << "after " << failed;
        }
        EXPECT_EQ(modeOf(folder / "morvane"), 0751);
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"morvane"}) << failed;
        if (failed.empty()) break;  // the store ran to its end before reaching the step
        failedCalls.insert(failed);
        // Stops the loop if the number of calls keeps growing, for example because a store retries
        // forever.
        ASSERT_LT(step, 200) << "the store never ends";
    }
    // Proves that the loop above really met these calls. If one of them bypassed the wrapper, its
    // failure would go untested without any other sign.
    for (const char* call :
         {"open", "fstat", "read", "write", "fchmod", "fsync", "close", "rename"}) {
        EXPECT_TRUE(failedCalls.count(call)) << "no failure of " << call << " was tried";
    }
}

// Here the store's process ends abruptly before call number step, so none of its cleanup runs. The
// child exits with 9 when it was stopped, 0 when the store finished and 1 when the store reported
// an error.
TEST(RealProgramFile, AStoreKilledAtAnyStepLeavesTheOldOrTheNewFileWhole) {
    const SettingsBytes wanted{3, 1, 1, 1};
    const std::vector<std::uint8_t> before = built().bytes;
    const std::vector<std::uint8_t> after = builtWith(wanted);
    for (int step = 1;; ++step) {
        SCOPED_TRACE("killed before call " + std::to_string(step));
        TempFolder folder;
        writeBytes(folder / "morvane", before);
        pid_t pid = ::fork();
        if (pid == 0) {
            FaultyCalls calls;
            auto program = makeProgramFileAt(folder / "morvane", {0, 1, 0, 0}, calls);
            int made = 0;
            calls.refuse = [&](const char*) {
                // _exit skips destructors. That leaves behind what a killed store would leave, and
                // it keeps the child's copy of TempFolder from deleting the folder the parent is
                // about to inspect.
                if (++made == step) ::_exit(9);
                return 0;
            };
            ::_exit(program->store(wanted) ? 1 : 0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that died from a signal has no exit code, so the checks below would mean
        // nothing.
        ASSERT_TRUE(WIFEXITED(status));
        int code = WEXITSTATUS(status);
        ASSERT_NE(code, 1) << "the store failed without a fault";
        // Only the program file is judged at this point. A stopped store may leave a temporary
        // file beside it, so the folder is checked after the next store.
        std::vector<std::uint8_t> now = fileBytes(folder / "morvane");
        EXPECT_TRUE(now == before || now == after) << "the program file is broken";
        // Code 0 means the store needed fewer than step calls, so each point before a call has
        // been tried.
        if (code == 0) {
            EXPECT_TRUE(now == after);
            EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"morvane"});
            break;
        }
        // The next store that succeeds takes away what the killed one left.
        EXPECT_FALSE(makeProgramFileAt(folder / "morvane", {0, 1, 0, 0})->store(wanted));
        EXPECT_TRUE(fileBytes(folder / "morvane") == after);
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"morvane"});
        ASSERT_LT(step, 200) << "the store never ends";
    }
}

// Two copies of the program store at once: each store reads the file as it is under its
// lock and writes only its own bytes, so no change is lost and the rest stays as it was.
TEST(RealProgramFile, StoresOfTwoProgramsChangeOnlyTheirOwnBytes) {
    TempFolder folder;
    const std::string path = folder / "morvane";
    writeBytes(path, builtWith({0, 1, 1, 0, 0}), 0755);
    auto first = makeProgramFileAt(path, {0, 1, 1, 0, 0});
    auto second = makeProgramFileAt(path, {0, 1, 1, 0, 0});
    // The mask limits this store to bytes 1 and 2, which turns {0, 1, 1, 0, 0} into zeros. The
    // second program still believes byte 1 is 1, but its mask names only byte 2; writing the whole
    // block would bring the 1 back.
    ASSERT_EQ(first->store({0, 0, 0, 0, 0}, {false, true, true, false, false}), std::nullopt);
    ASSERT_EQ(second->store({0, 1, 0, 0, 0}, {false, false, true, false, false}), std::nullopt);
    EXPECT_TRUE(bytesEqual(fileBytes(path), builtWith({0, 0, 0, 0, 0})));

    // Five stores started together, one byte each, again and again.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The pipe is a starting gate. Each child blocks in read until no write end is open, so a
        // child must close its own inherited copy or it would wait for itself forever.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        SettingsBytes wanted{};
        for (std::size_t i = 0; i < kSettingsBytes; ++i) {
            // Byte i is i + 1 in round 0 and i + 6 in round 1. No byte keeps its value from one
            // round to the next, so a lost store shows up.
            wanted[i] = static_cast<std::uint8_t>(round * 5 + i + 1);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                char go;
                [[maybe_unused]] ssize_t ignored = ::read(gate[0], &go, 1);
                // The child's copy of wanted holds the values set so far and zeros after byte i.
                // The mask keeps those zeros out of the file.
                SettingsMask mine{};
                mine[i] = true;
                ::_exit(makeProgramFileAt(path, {})->store(wanted, mine) ? 1 : 0);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);  // all start now
        // All children must have ended before the file is compared, and waiting for each also
        // collects its exit status.
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_TRUE(bytesEqual(fileBytes(path), builtWith(wanted))) << "a store was lost";
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"morvane"});
        EXPECT_EQ(modeOf(path), 0755u);
    }
}

}  // namespace
}  // namespace mv::test
