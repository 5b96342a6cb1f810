// Outputs on the real file system: a file takes its name only whole, whatever call fails
// and wherever a batch is killed; modes, links, FIFOs and folders as an open would have them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "convert/Command.h"
#include "export/Export.h"
#include "platform/real/Sys.h"
#include "platform/real/files/RealFiles.h"
#include "platform/sim/SimFiles.h"
#include "tests/import_fixtures.h"
#include "tests/support/FaultyCalls.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// "p" and the number; built by appends, since GCC 12 warns falsely on "p" + to_string(i).
std::string inputName(int i) {
    std::string name = "p";
    name += std::to_string(i);
    return name;
}

// The umask belongs to the whole process, so it is put back on scope exit, also when a failed
// ASSERT returns early. Otherwise later tests would create files with other modes.
struct UmaskScope {
    explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

// Diagonal stripes of the four levels, moved along by `shade` so that different shades give
// different pictures. Rows are kPictureColumns apart in the level array, not `width` apart. With
// shade 1, the point x = 2, y = 3 gets level 6 % 4 = 2.
LevelImage smallImage(int shade) {
    LevelImage image;
    image.width = 30;
    image.height = 20;
    image.levelCount = 4;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.level[static_cast<std::size_t>(y * kPictureColumns + x)] =
                static_cast<std::uint8_t>((x + y + shade) % 4);
    return image;
}

// The BIN writeBinFile makes of the image, as a whole run leaves it.
std::vector<std::uint8_t> binOf(const LevelImage& image) {
    TempFolder folder;
    real::RealFiles files;
    // writeBinFile adds the ".bin" itself, which is why the path given here ends in "x" and the
    // file read back is "x.bin".
    EXPECT_EQ(writeBinFile(files, folder.path() + "/x", image, true, false), "OK");
    return fileBytes(folder / "x.bin");
}

// An 8-bit BMP whose palette maps index g to gray g, so an index is also its shade. The pattern
// depends on both coordinates: x = 15, y = 19 gives (105 + 247) % 256 = 96. Pictures of different
// sizes therefore give different files, which lets the tests tell outputs apart.
std::vector<std::uint8_t> grayBmp(int width, int height) {
    BmpLayout b;
    b.width = width;
    b.height = height;
    b.bitsPerPixel = 8;
    for (int g = 0; g < 256; ++g) {
        auto v = static_cast<std::uint8_t>(g);
        b.colours.push_back({v, v, v, 0});
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) b.indices.push_back((x * 7 + y * 13) % 256);
    return makeBmp(b);
}

// True for a name the outputs' temporaries take: ".NAME.XXXXXX.tmp".
bool isTemporaryOf(const std::string& entry, const std::set<std::string>& names) {
    // The whole entry must match, and the part between the dots must be one of `names`:
    // ".pic.bin.aB3x9Z.tmp" yields "pic.bin". A temporary for some other name is thus not
    // accepted.
    static const std::regex pattern(R"(\.(.+)\.[A-Za-z0-9]{6}\.tmp)");
    std::smatch m;
    return std::regex_match(entry, m, pattern) && names.count(m[1].str());
}

// The contract both backends keep, so that the simulated PC shows what the real one does:
// while an output is written its temporary lies beside the old file, which stays whole.
TEST(OutputReplace, BothBackendsKeepTheOldFileUntilTheNewOneIsComplete) {
    TempFolder folder;
    real::RealFiles realFiles;
    sim::SimFiles simFiles;
    simFiles.folders.insert("out");
    // `put` and `text` hide how each backend's files are set up and read, so one loop can hold
    // both to the same expectations.
    struct Backend {
        const char* name;
        Files& files;
        std::string folder;
        std::function<void(const std::string&, const std::string&)> put;
        std::function<std::string(const std::string&)> text;
    };
    const Backend backends[] = {
        {"real", realFiles, folder.path(),
         [](const std::string& path, const std::string& bytes) {
             writeBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0644);
         },
         [](const std::string& path) {
             std::vector<std::uint8_t> b = fileBytes(path);
             return std::string(b.begin(), b.end());
         }},
        {"simulated", simFiles, "out",
         [&](const std::string& path, const std::string& bytes) { simFiles.put(path, bytes); },
         [&](const std::string& path) { return simFiles.text(path); }},
    };
    const std::uint8_t fresh[] = {'n', 'e', 'w'};
    for (const Backend& b : backends) {
        SCOPED_TRACE(b.name);
        const std::string path = b.folder + "/pic.bin";
        b.put(path, "old");
        // The three ways an OutputFile can end. Just close may give the new bytes the name;
        // discard and plain destruction must leave the old file and take the temporary away.
        for (const char* ending : {"close", "discard", "destruction"}) {
            SCOPED_TRACE(ending);
            std::unique_ptr<OutputFile> file = b.files.create(path);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->write(fresh, sizeof fresh));
            std::vector<std::string> names = b.files.listFolder(b.folder);
            // Two entries: the old file and the temporary. The temporary is looked for first,
            // since its leading dot sorts before the "p" of "pic.bin".
            ASSERT_EQ(names.size(), 2u);
            EXPECT_TRUE(isTemporaryOf(names[0], {"pic.bin"})) << names[0];
            EXPECT_EQ(b.text(path), "old");
            if (std::string(ending) == "close") {
                ASSERT_TRUE(file->close());
                EXPECT_EQ(b.text(path), "new");
                // Puts the old text back, so that the checks after the reset are the same for
                // every ending and the next one starts from the same state.
                b.put(path, "old");
            } else if (std::string(ending) == "discard") {
                file->discard();
            }
            // For "destruction" this is the step under test. After close or discard it checks that
            // destroying the finished object changes nothing more.
            file.reset();
            EXPECT_EQ(b.files.listFolder(b.folder), std::vector<std::string>{"pic.bin"});
            EXPECT_EQ(b.text(path), "old");
        }
    }
}

// Repeats one write, refusing its first system call, then its second, and so on, until a run ends
// before the chosen step is reached. If a write made nine calls, step 10 would leave `failed`
// empty and end the loop. It is done both over an old file and into an empty folder, as clean-up
// and the expected leftovers differ.
TEST(OutputReplace, AFailureAtAnyStepLeavesTheOldFileWholeAndNoTemporary) {
    UmaskScope mask(022);
    const LevelImage image = smallImage(1);
    const std::vector<std::uint8_t> after = binOf(image);
    const std::vector<std::uint8_t> before(100, 0xAB);
    std::set<std::string> failedCalls;
    for (bool oldFile : {true, false}) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE(
                (oldFile ? "over an old file, failing call " : "a new file, failing call ") +
                std::to_string(step));
            TempFolder folder;
            if (oldFile) writeBytes(folder / "pic.bin", before, 0640);
            FaultyCalls calls;
            real::RealFiles files{calls};
            std::string failed;
            int seen = 0;
            // Returning 0 lets a call through; another value is the errno it fails with. A write
            // fails as if the disk were full, other calls with an I/O error. Since `seen` goes on
            // counting past `step`, exactly one call per run is refused, and the clean-up calls
            // after it work.
            calls.refuse = [&](const char* call) {
                if (++seen != step) return 0;
                failed = call;
                return std::strcmp(call, "write") == 0 ? ENOSPC : EIO;
            };
            ResultText result = writeBinFile(files, folder.path() + "/pic", image, true, false);
            // The lambda refers to `seen` and `failed`, which are destroyed before `files` and
            // `calls`, so it must not be called after this point.
            calls.refuse = nullptr;
            const bool present = std::filesystem::exists(folder / "pic.bin");
            // A refused call need not make the write fail. Either the result is an error and the
            // old state is untouched, or it is OK and the new file must be complete; a result of
            // OK with old or partial bytes fails the test.
            if (result != "OK") {
                EXPECT_FALSE(failed.empty()) << "failed without a fault: " << result;
                EXPECT_EQ(present, oldFile) << "after " << failed;
                if (present) {
                    EXPECT_TRUE(bytesEqual(fileBytes(folder / "pic.bin"), before)) << failed;
                }
            } else {
                ASSERT_TRUE(present);
                EXPECT_TRUE(bytesEqual(fileBytes(folder / "pic.bin"), after)) << "after " << failed;
            }
            if (present) {
                // An old file keeps its 0640, whichever content it ends up with. A new one gets
                // 0666 less the umask 022 set above, which is 0644.
                EXPECT_EQ(modeOf(folder / "pic.bin"), oldFile ? 0640u : 0644u) << failed;
            }
            const std::vector<std::string> expected =
                present ? std::vector<std::string>{"pic.bin"} : std::vector<std::string>{};
            EXPECT_EQ(namesIn(folder.path()), expected) << "after " << failed;
            if (failed.empty()) break;  // the write ran to its end before reaching the step
            failedCalls.insert(failed);
            ASSERT_LT(step, 200) << "the write never ends";
        }
    }
    // Guards the test itself: a write that no longer made one of these calls would pass the loop
    // without that failure ever being tried.
    for (const char* call : {"open", "write", "fsync", "close", "rename", "fchmod"})
        EXPECT_TRUE(failedCalls.count(call)) << "no failure of " << call << " was tried";
}

TEST(OutputReplace, ANewFileHonoursTheUmaskAndAReplacedOneKeepsItsMode) {
    struct ModeCase {
        mode_t umask;
        std::optional<mode_t> oldMode;
        mode_t expected;
    };
    // New files get 0666 with the umask bits removed: 027 gives 0640. Over an old file the umask
    // must not matter: 077 would cut 0644 down to 0600, yet 0644 is expected, and the execute bits
    // of 0750 stay too.
    const ModeCase cases[] = {
        {022, std::nullopt, 0644}, {077, std::nullopt, 0600}, {027, std::nullopt, 0640},
        {077, 0644, 0644},         {022, 0600, 0600},         {0, 0750, 0750},
    };
    for (const ModeCase& c : cases) {
        // The numbers in this trace are decimal, so umask 022 shows as 18 and mode 0644 as 420.
        SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " +
                     (c.oldMode ? std::to_string(*c.oldMode) : std::string("none")));
        UmaskScope mask(c.umask);
        TempFolder folder;
        // The umask is already in force here, so the case of 0644 under 077 relies on writeBytes
        // giving the file exactly the mode asked for.
        if (c.oldMode) writeBytes(folder / "pic.bin", {1, 2, 3}, *c.oldMode);
        real::RealFiles files;
        ASSERT_EQ(writeBinFile(files, folder.path() + "/pic", smallImage(0), true, false), "OK");
        EXPECT_EQ(modeOf(folder / "pic.bin"), c.expected);
    }
}

TEST(OutputReplace, ALinkIsWrittenThroughAndAFifoOrAFolderIsRefused) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "links");
    std::filesystem::create_directory(folder / "targets");
    // Mode 0604 is one that a newly created file would not get by chance, so finding it again
    // below shows that it was carried over.
    writeBytes(folder / "targets/old.bin", {9, 9, 9}, 0604);
    // One link is relative and resolves from links/, not from the working directory. The other is
    // absolute and points at a file that does not exist yet, so writing through it must create the
    // target.
    std::filesystem::create_symlink("../targets/old.bin", folder / "links/old.bin");
    std::filesystem::create_symlink(folder / "targets/new.bin", folder / "links/new.bin");
    ASSERT_EQ(::mkfifo((folder / "links/fifo.bin").c_str(), 0644), 0);
    std::filesystem::create_directory(folder / "links/folder.bin");
    const LevelImage image = smallImage(2);
    const std::vector<std::uint8_t> written = binOf(image);
    real::RealFiles files;
    for (const char* name : {"old", "new"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(writeBinFile(files, folder.path() + "/links/" + name, image, true, false), "OK");
        // Renaming a temporary over the link itself would turn it into a plain file and leave the
        // target stale. Both are checked: the link is still a link, and the target has the new
        // bytes.
        EXPECT_TRUE(std::filesystem::is_symlink(folder / ("links/" + std::string(name) + ".bin")));
        EXPECT_TRUE(
            bytesEqual(fileBytes(folder / ("targets/" + std::string(name) + ".bin")), written));
    }
    EXPECT_EQ(modeOf(folder / "targets/old.bin"), 0604u);
    // Opening a FIFO for writing can block until a reader appears, and a folder cannot be replaced
    // by a file. Both must be refused with their own reason, and the checks below see that they
    // are still what they were.
    for (auto [name, reason] :
         {std::pair{"fifo", "Not a regular file"}, std::pair{"folder", "Is a directory"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(writeBinFile(files, folder.path() + "/links/" + name, image, true, false),
                  "Couldn't create the file: " + folder.path() + "/links/" + name + ".bin (" +
                      reason + ") !");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "links/fifo.bin"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "links/folder.bin"));
    // The exact listings also show that no temporary was left in either folder, neither beside a
    // link nor beside its target.
    EXPECT_EQ(namesIn(folder / "links"),
              (std::vector<std::string>{"fifo.bin", "folder.bin", "new.bin", "old.bin"}));
    EXPECT_EQ(namesIn(folder / "targets"), (std::vector<std::string>{"new.bin", "old.bin"}));
}

// A batch of `inputs` pictures, from p`first`, into out/ of `folder`, on the given calls; the exit
// status and the inputs reported failed, in no order.
struct BatchRun {
    // Stays -1 when the command line is not accepted and nothing is run.
    int status = -1;
    std::set<std::string> failed;
};

BatchRun runBatch(const TempFolder& folder, int inputs, int jobs, real::sys::Calls& calls,
                  int first = 0) {
    // Accepts a folder that is there already, as some tests make out/ first to put links into it.
    std::filesystem::create_directories(folder / "out");
    std::vector<std::string> args = {"morvane-convert",    "-q", "-j",
                                     std::to_string(jobs), "-d", folder / "out",
                                     "--format",           "bin"};
    for (int i = first; i < first + inputs; ++i) {
        const std::string input = folder / (inputName(i) + ".bmp");
        // Size depends on the number: input 5 is 21 by 22. An input that exists is kept as it is.
        if (!std::filesystem::exists(input)) writeBytes(input, grayBmp(16 + i, 20 + i % 3), 0644);
        args.push_back(input);
    }
    // These pointers refer into the strings of `args`, so `args` must be complete before they are
    // taken; a later push_back could move the strings.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    convert::ParsedCommand parsed =
        convert::parseCommandLine(static_cast<int>(argv.size()), argv.data(), 1);
    // An EXPECT with a return after it, because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_FALSE(parsed.finished) << parsed.text;
    BatchRun run;
    if (parsed.finished) return run;
    real::RealFiles files{calls};
    std::mutex lock;
    convert::RunReport report;
    // With several jobs, failures can be reported from more than one thread, hence the lock around
    // the set.
    report.failed = [&](const std::string& input, const std::string&) {
        std::lock_guard<std::mutex> hold(lock);
        run.failed.insert(input);
    };
    run.status = convert::runAll(files, parsed.options, report, nullptr);
    return run;
}

// A batch into one folder, some of whose outputs are links into a second folder.
struct SyncedBatch {
    int inputs;
    int jobs;
    int linked;  // outputs that are links into the other folder
    int syncfs;  // file system syncs expected
    int fsyncs;  // single file and folder syncs expected
};

TEST(OutputReplace, ABatchSyncsItsFileSystemAndEachFolderOncePerGroup) {
    // In a group the file system is synced once in place of each file, and then each folder that
    // received names is synced once. Ten outputs cost 1 and 1; with four of them linked elsewhere
    // a second folder adds one fsync. Seventy outputs make two groups and double both counts. The
    // number of jobs must not change them.
    for (const SyncedBatch& batch : {
             SyncedBatch{1, 1, 0, 0, 2},  // one output alone is synced as the menu's are
             SyncedBatch{10, 1, 0, 1, 1}, SyncedBatch{10, 4, 0, 1, 1}, SyncedBatch{10, 3, 4, 1, 2},
             SyncedBatch{70, 4, 0, 2, 2},  // two groups
         }) {
        SCOPED_TRACE(std::to_string(batch.inputs) + " inputs on " + std::to_string(batch.jobs) +
                     " jobs, " + std::to_string(batch.linked) + " outputs linked elsewhere");
        TempFolder folder;
        std::filesystem::create_directory(folder / "out");
        std::filesystem::create_directory(folder / "other");
        for (int i = 0; i < batch.linked; ++i) {
            const std::string name = inputName(i) + ".bin";
            // Relative to out/, and dangling until the batch creates the file in other/.
            std::filesystem::create_symlink("../other/" + name, folder / ("out/" + name));
        }
        FaultyCalls calls;
        // Atomic, as the jobs make their calls at the same time. The hook refuses nothing here and
        // serves as a counter.
        std::atomic<int> fsyncs{0}, syncfs{0};
        calls.refuse = [&](const char* call) {
            if (std::strcmp(call, "fsync") == 0) ++fsyncs;
            if (std::strcmp(call, "syncfs") == 0) ++syncfs;
            return 0;
        };
        const BatchRun run = runBatch(folder, batch.inputs, batch.jobs, calls);
        EXPECT_EQ(run.status, convert::kExitOk);
        EXPECT_TRUE(run.failed.empty());
        EXPECT_EQ(syncfs.load(), batch.syncfs);
        EXPECT_EQ(fsyncs.load(), batch.fsyncs);
        for (int i = 0; i < batch.inputs; ++i) {
            const std::string name = inputName(i) + ".bin";
            EXPECT_TRUE(
                bytesEqual(fileBytes(folder / ((i < batch.linked ? "other/" : "out/") + name)),
                           fileBytes(folder / ("out/" + name))));
            EXPECT_GT(fileBytes(folder / ("out/" + name)).size(), 0u) << name;
        }
    }
}

// A call a grouped batch makes refused: which inputs fail, and whether the others' outputs
// are still made durable.
struct GroupFault {
    const char* what;
    std::function<int(const char* call, int renames)> refuse;  // renames: those seen, this one too
    int failures;                                              // inputs reported failed
};

TEST(OutputReplace, AGroupWhoseSyncOrRenameIsRefusedFailsJustItsInputs) {
    constexpr int kInputs = 12;
    // The table's lambdas hold this by reference, so it must be declared before them and outlive
    // their use.
    auto named = [](const char* call, const char* name) { return std::strcmp(call, name) == 0; };
    // A refused syncfs alone costs nothing, because each file's fsync takes its place. When that
    // is refused as well, no output can be made durable and all 12 inputs fail. A refused rename
    // concerns one output, so one input fails and the other eleven must still get their names.
    const std::vector<GroupFault> faults = {
        {"nothing refused", [](const char*, int) { return 0; }, 0},
        {"the file system sync refused, each file synced instead",
         [&](const char* call, int) { return named(call, "syncfs") ? EIO : 0; }, 0},
        {"the file system sync and each file's sync refused",
         [&](const char* call, int) {
             return named(call, "syncfs") || named(call, "fsync") ? EIO : 0;
         },
         kInputs},
        {"the fifth rename refused",
         [&](const char* call, int renames) {
             return named(call, "rename") && renames == 5 ? EIO : 0;
         },
         1},
    };
    // The bytes each input gives alone, synced and named at its close.
    std::vector<std::vector<std::uint8_t>> alone;
    {
        // Each input runs as a batch of one, with `first` set to its number so that its picture
        // has the same size as in the grouped run. The grouped outputs are then compared with
        // these bytes.
        for (int i = 0; i < kInputs; ++i) {
            FaultyCalls calls;
            TempFolder one;
            ASSERT_EQ(runBatch(one, 1, 1, calls, i).status, convert::kExitOk);
            alone.push_back(fileBytes(one / ("out/p" + std::to_string(i) + ".bin")));
        }
    }
    for (const GroupFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        TempFolder folder;
        FaultyCalls calls;
        std::atomic<int> renames{0};
        calls.refuse = [&](const char* call) {
            // Each rename gets its own number from the atomic increment, so just one of them can
            // be the fifth, even with three jobs. Other calls see the current count, which is why
            // the table also checks the call's name.
            const int seen = named(call, "rename") ? ++renames : renames.load();
            return fault.refuse(call, seen);
        };
        const BatchRun run = runBatch(folder, kInputs, 3, calls);
        calls.refuse = nullptr;
        EXPECT_EQ(run.status, fault.failures ? convert::kExitSomeFailed : convert::kExitOk);
        EXPECT_EQ(static_cast<int>(run.failed.size()), fault.failures);
        std::set<std::string> present;
        for (const std::string& entry : namesIn(folder / "out")) {
            present.insert(entry);
            EXPECT_EQ(entry.find(".tmp"), std::string::npos) << "a temporary is left: " << entry;
        }
        for (int i = 0; i < kInputs; ++i) {
            const std::string name = inputName(i);
            SCOPED_TRACE(name);
            const bool failed = run.failed.count(folder / (name + ".bmp")) > 0;
            // Exactly one of the two must hold: the output is there, or the input was reported
            // failed. An output that is missing without a report, or present despite one, breaks
            // this.
            EXPECT_NE(present.count(name + ".bin") > 0, failed);
            if (!failed) {
                EXPECT_TRUE(bytesEqual(fileBytes(folder / ("out/" + name + ".bin")),
                                       alone[static_cast<std::size_t>(i)]));
            }
        }
    }
}

// An ASM and its BIN take their names together or not at all, whichever close is refused,
// also when a batch holds them to name them later.
TEST(OutputReplace, ABatchNamesAnAsmAndItsBinTogetherOrNeither) {
    // One input is named at its own close; three form a group whose names are given later.
    // Refusing close after close covers both paths.
    for (int inputs : {1, 3}) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE(std::to_string(inputs) + " inputs, close " + std::to_string(step) +
                         " refused");
            TempFolder folder;
            std::filesystem::create_directory(folder / "out");
            // A single job keeps the order of the closes the same from run to run, so `step` picks
            // a definite one, and the plain counter and set need no lock.
            std::vector<std::string> args = {"morvane-convert", "-q",       "-j", "1", "-d",
                                             folder / "out",    "--format", "asm"};
            for (int i = 0; i < inputs; ++i) {
                writeBytes(folder / (inputName(i) + ".bmp"), grayBmp(16 + i, 20), 0644);
                args.push_back(folder / (inputName(i) + ".bmp"));
            }
            std::vector<const char*> argv;
            for (const std::string& a : args) argv.push_back(a.c_str());
            convert::ParsedCommand parsed =
                convert::parseCommandLine(static_cast<int>(argv.size()), argv.data(), 1);
            ASSERT_FALSE(parsed.finished) << parsed.text;
            FaultyCalls calls;
            int closes = 0;
            bool refused = false;
            calls.refuse = [&](const char* call) {
                // The count goes up for close calls alone, since the first test cuts off the rest
                // of the condition for others.
                if (std::strcmp(call, "close") != 0 || ++closes != step) return 0;
                refused = true;
                return EIO;
            };
            real::RealFiles files{calls};
            std::set<std::string> failed;
            convert::RunReport report;
            report.failed = [&](const std::string& input, const std::string&) {
                failed.insert(input);
            };
            const int status = convert::runAll(files, parsed.options, report, nullptr);
            calls.refuse = nullptr;
            EXPECT_EQ(status, failed.empty() ? convert::kExitOk : convert::kExitSomeFailed);
            std::set<std::string> present;
            for (const std::string& entry : namesIn(folder / "out")) {
                present.insert(entry);
                EXPECT_EQ(entry.find(".tmp"), std::string::npos) << "a temporary is left";
            }
            for (int i = 0; i < inputs; ++i) {
                const std::string name = inputName(i);
                const bool ok = !failed.count(folder / (name + ".bmp"));
                // Both files are compared with the same `ok`, so an ASM without its BIN, or the
                // reverse, fails one of the two checks.
                EXPECT_EQ(present.count(name + ".asm") > 0, ok) << name;
                EXPECT_EQ(present.count(name + ".bin") > 0, ok) << name;
            }
            // The run made fewer closes than `step`, so each of them has had its turn.
            if (!refused) break;
            ASSERT_LT(step, 100);
        }
    }
}

// A batch killed at many moments over a folder of good old outputs: every name holds its
// old file, its new file or (where there was none) nothing; what else is left is a temporary.
TEST(OutputReplace, ABatchKilledAtAnyMomentLeavesEveryOutputOldOrNewWhole) {
    constexpr int kInputs = 40;
    constexpr int kKills = 24;
    TempFolder folder;
    std::filesystem::create_directory(folder / "in");
    // The two empty strings are filled in by `run`: index 4 is the output folder and index 8 the
    // compression. Inserting an argument before them means changing those indices.
    std::vector<std::string> args = {"-q",       "-j",  "2",          "-d", "",
                                     "--format", "bin", "--compress", ""};
    std::set<std::string> names;
    for (int i = 0; i < kInputs; ++i) {
        const std::string name = inputName(i);
        // Widths go from 16 to 72 in steps of 8 and heights from 20 to 24: input 13 is 56 by 23.
        writeBytes(folder / ("in/" + name + ".bmp"), grayBmp(16 + i % 8 * 8, 20 + i % 5), 0644);
        names.insert(name + ".bin");
        args.push_back("in/" + name + ".bmp");
    }
    auto run = [&](const std::string& outputs, const std::string& compress,
                   std::optional<std::chrono::microseconds> killAfter) {
        std::vector<std::string> a = args;
        a[4] = outputs;
        a[8] = compress;
        // A real process is needed, since SIGKILL gives a program no chance to clean up. The child
        // leaves through _exit so that it does not run the test program's exit handlers or flush
        // its buffers a second time. Status 120 means the folder could not be entered, 121 that
        // the program could not be started.
        pid_t pid = ::fork();
        if (pid == 0) {
            // The input and output names are relative, so the child must work from the test's
            // folder.
            if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
            int log = ::open("log", O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            std::vector<char*> argv{const_cast<char*>(MV_CONVERT_BINARY)};
            for (std::string& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv(MV_CONVERT_BINARY, argv.data());
            ::_exit(121);
        }
        if (killAfter) {
            // If the child has already ended, it stays a zombie until waitpid, so the signal
            // cannot reach another process that was given the same number.
            std::this_thread::sleep_for(*killAfter);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The raw wait status: 0 means a normal exit with code 0, and WIFSIGNALED tells a killed
        // run from one that finished first.
        return status;
    };
    // The quickest of a few whole runs: the first, with cold caches, may take several times
    // as long as the killed ones, whose moments would then fall past their end.
    auto whole = std::chrono::microseconds::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(run("new", "planes", std::nullopt), 0);
        whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - started));
    }
    // The same inputs without compression serve as the old outputs, so that old and new bytes
    // differ for every name.
    ASSERT_EQ(run("old", "none", std::nullopt), 0);
    std::map<std::string, std::vector<std::uint8_t>> oldBytes, newBytes;
    for (const std::string& name : names) {
        oldBytes[name] = fileBytes(folder / ("old/" + name));
        newBytes[name] = fileBytes(folder / ("new/" + name));
        // If the two were equal, the checks below could not tell whether a file had been replaced.
        ASSERT_NE(oldBytes[name], newBytes[name]) << name;
    }
    int killedMidway = 0;
    // The divisor is 24 - 4 = 20: k = 0 kills at once, k = 10 after half the measured time, k = 20
    // after all of it and k = 23 after 1.15 times it.
    for (int k = 0; k < kKills; ++k) {
        // From the start to a little past the whole run, the moments spread evenly.
        const auto moment = whole * k / (kKills - 4);
        SCOPED_TRACE("killed after " + std::to_string(moment.count()) + " us");
        const std::string out = "out" + std::to_string(k);
        std::filesystem::create_directory(folder / out);
        std::set<std::string> hadOld;
        int i = 0;
        for (const std::string& name : names) {
            if (i++ % 2) continue;  // every other name has no old output
            writeBytes(folder / (out + "/" + name), oldBytes[name], 0644);
            hadOld.insert(name);
        }
        const int status = run(out, "planes", moment);
        if (WIFSIGNALED(status)) ++killedMidway;
        // An old output may be replaced but never be absent, which removing it before the rename
        // would allow.
        for (const std::string& name : hadOld)
            EXPECT_TRUE(std::filesystem::exists(folder / (out + "/" + name))) << name << " is gone";
        for (const std::string& entry : namesIn(folder / out)) {
            SCOPED_TRACE(entry);
            if (!names.count(entry)) {
                EXPECT_TRUE(isTemporaryOf(entry, names)) << "neither an output nor a temporary";
                continue;
            }
            const std::vector<std::uint8_t> now = fileBytes(folder / (out + "/" + entry));
            const bool isNew = now == newBytes[entry];
            // A name that had no old output may hold the new bytes or be missing, so old bytes
            // count just for names in `hadOld`.
            const bool isOld = hadOld.count(entry) && now == oldBytes[entry];
            EXPECT_TRUE(isNew || isOld) << "a damaged output of " << now.size() << " bytes";
        }
    }
    // At least 12 of the 24 runs must have ended by the signal; if most finished first, the checks
    // above would say little about interrupted ones.
    EXPECT_GE(killedMidway, kKills / 2) << "too few kills fell inside the run";
}

}  // namespace
}  // namespace mv::test
