// Inputs are read to the file limit and no further: standard input, pipes given
// by name and regular files over the limit, through morvane-convert's files and
// the readers, in process with a lowered limit and through the program itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "convert/Command.h"
#include "convert/InputFiles.h"
#include "import/Import.h"
#include "import/Readers.h"
#include "platform/real/files/RealFiles.h"
#include "tests/import_fixtures.h"
#include "tests/support/RealProgram.h"

namespace mv::test {
namespace {

// Writes a stream into a pipe's or FIFO's descriptor until the reader goes away
// (or `total` bytes when set), counting what the reader could have taken.
class StreamWriter {
  public:
    StreamWriter(int fd, std::uint64_t total, std::uint8_t fill = 0)
        : thread_([this, fd, total, fill] {
              std::vector<std::uint8_t> block(65536, fill);
              while (total == 0 || written_ < total) {
                  std::size_t n = block.size();
                  if (total != 0)
                      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - written_));
                  ssize_t done = ::write(fd, block.data(), n);
                  if (done <= 0) break;  // EPIPE: the reader closed its side
                  written_ += static_cast<std::uint64_t>(done);
              }
              ::close(fd);
          }) {}
    ~StreamWriter() { thread_.join(); }
    std::uint64_t written() const { return written_; }

  private:
    std::atomic<std::uint64_t> written_{0};
    std::thread thread_;
};

// SIGPIPE would end the test process when a reader stops early, as it should.
struct PipeSignalIgnored {
    PipeSignalIgnored() { old = ::signal(SIGPIPE, SIG_IGN); }
    ~PipeSignalIgnored() { ::signal(SIGPIPE, old); }
    void (*old)(int);
};

// What the pipe itself may hold besides what the reader took, and a writer's block.
constexpr std::uint64_t kPipeSlack = 1 << 20;

constexpr std::uint64_t kLowLimit = 1 << 20;

struct StreamCase {
    const char* what;
    bool byName;           // a FIFO given by its name, else standard input ("-")
    std::uint64_t length;  // 0: endless, as /dev/zero
    bool raw;              // --raw 4x2
    std::string result;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.what;
}

class LoadFromStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LoadFromStream, StopsAtTheBoundAndSaysWhy) {
    const StreamCase& c = GetParam();
    PipeSignalIgnored ignored;
    TempFolder folder;
    convert::ConvertOptions options;
    options.mostFileBytes = kLowLimit;
    if (c.raw) options.raw = convert::RawSize{4, 2};
    const std::uint64_t bound = c.raw ? 8 : kLowLimit;

    int fds[2] = {-1, -1};
    std::string input = "-";
    if (c.byName) {
        input = folder / "stream.png";
        ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    } else {
        ASSERT_EQ(::pipe(fds), 0);
    }
    std::unique_ptr<StreamWriter> writer;
    // A FIFO's writer waits in open() for the reader, so it opens on its own thread.
    std::thread opener;
    if (c.byName) {
        opener = std::thread([&] {
            int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) writer = std::make_unique<StreamWriter>(fd, c.length, 7);
        });
    } else {
        writer = std::make_unique<StreamWriter>(fds[1], c.length, 7);
    }

    convert::CommandFiles files(bound, c.byName ? 0 : fds[0]);
    convert::LoadedPicture loaded;
    const auto start = std::chrono::steady_clock::now();
    ResultText result = convert::loadInput(files, options, input, loaded);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!c.byName) ::close(fds[0]);
    if (opener.joinable()) opener.join();
    ASSERT_TRUE(writer);
    const std::uint64_t written = writer->written();
    writer.reset();  // joins: the writer saw the reader go
    // An endless stream is taken to the bound and a byte more; the pipe holds the rest.
    EXPECT_LE(written, bound + 1 + kPipeSlack);

    EXPECT_EQ(result, c.result);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(loaded.picture.isEmpty);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFromStream,
    ::testing::Values(
        StreamCase{"endless standard input", false, 0, false, tooLargeToRead(kLowLimit)},
        StreamCase{"standard input one byte over", false, kLowLimit + 1, false,
                   tooLargeToRead(kLowLimit)},
        StreamCase{"endless fifo by name", true, 0, false, tooLargeToRead(kLowLimit)},
        StreamCase{"fifo by name one byte over", true, kLowLimit + 1, false,
                   tooLargeToRead(kLowLimit)},
        StreamCase{"fifo by name within the limit", true, 1000, false, "Unknown picture format !"},
        StreamCase{"raw endless standard input", false, 0, true, "RAW-filesize too big !"},
        StreamCase{"raw standard input a byte too long", false, 9, true, "RAW-filesize too big !"},
        StreamCase{"raw fifo a byte too long", true, 9, true, "RAW-filesize too big !"},
        StreamCase{"raw standard input a byte short", false, 7, true, "RAW-filesize too small !"}),
    NamedByPrint());

TEST(LoadFromStream, ARawStreamOfTheExactLengthLoads) {
    for (bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "fifo by name" : "standard input");
        TempFolder folder;
        convert::ConvertOptions options;
        options.raw = convert::RawSize{4, 2};
        int fds[2] = {-1, -1};
        std::string input = "-";
        std::unique_ptr<StreamWriter> writer;
        std::thread opener;
        if (byName) {
            input = folder / "exact.raw";
            ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
            opener = std::thread([&] {
                int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) writer = std::make_unique<StreamWriter>(fd, 8, 90);
            });
        } else {
            ASSERT_EQ(::pipe(fds), 0);
            writer = std::make_unique<StreamWriter>(fds[1], 8, 90);
        }
        convert::CommandFiles files(8, byName ? 0 : fds[0]);
        convert::LoadedPicture loaded;
        EXPECT_EQ(convert::loadInput(files, options, input, loaded), "OK");
        if (opener.joinable()) opener.join();
        writer.reset();
        if (!byName) ::close(fds[0]);
        EXPECT_EQ(loaded.picture.width, 4);
        EXPECT_EQ(loaded.picture.height, 2);
        EXPECT_EQ((*loaded.picture.buffer)[240 + 3], 90);
    }
}

// The jobs open their inputs side by side: one job waiting on a pipe whose writer is
// silent must not hold up the others' inputs, whether files, other pipes or standard input.
TEST(ReadersOfFiles, AJobWaitingOnASilentPipeLeavesTheOthersOpeningTheirInputs) {
    PipeSignalIgnored ignored;
    for (const char* other : {"file", "fifo", "-"}) {
        SCOPED_TRACE(other);
        TempFolder folder;
        const std::string silent = folder / "silent.png";
        ASSERT_EQ(::mkfifo(silent.c_str(), 0600), 0);
        std::string otherPath = other;
        int input[2] = {-1, -1};
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::write(input[1], "abc", 3), 3);
        ::close(input[1]);
        if (otherPath == "file") {
            otherPath = folder / "a.bmp";
            writeBytes(otherPath, {'a', 'b', 'c'}, 0644);
        } else if (otherPath == "fifo") {
            otherPath = folder / "ready.png";
            ASSERT_EQ(::mkfifo(otherPath.c_str(), 0600), 0);
        }
        std::thread readyWriter;
        if (otherPath == folder / "ready.png") {
            readyWriter = std::thread([&] {
                int fd = ::open(otherPath.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) return;
                if (::write(fd, "abc", 3) != 3) std::perror("write");
                ::close(fd);
            });
        }
        convert::CommandFiles files(kLowLimit, input[0]);
        std::promise<void> opened;
        std::promise<void> release;
        std::thread silentWriter([&] {
            int fd = ::open(silent.c_str(), O_WRONLY | O_CLOEXEC);
            opened.set_value();
            release.get_future().wait();
            if (fd < 0) return;
            if (::write(fd, "x", 1) != 1) std::perror("write");
            ::close(fd);
        });
        std::unique_ptr<InputFile> silentInput;
        std::thread waiting([&] {
            std::string refusal;
            silentInput = files.openRead(silent, refusal);
        });
        // The writer's open returns once the reader has the FIFO open: it is reading now.
        opened.get_future().wait();
        auto beside = std::async(std::launch::async, [&] {
            std::string refusal;
            std::unique_ptr<InputFile> file = files.openRead(otherPath, refusal);
            std::uint8_t bytes[4] = {};
            return file ? file->read(bytes, sizeof bytes).count : std::size_t{0};
        });
        const bool openedBeside =
            beside.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        release.set_value();
        waiting.join();
        silentWriter.join();
        if (readyWriter.joinable()) readyWriter.join();
        ::close(input[0]);
        EXPECT_TRUE(openedBeside);
        EXPECT_EQ(beside.get(), 3u);
        ASSERT_TRUE(silentInput);
        EXPECT_EQ(silentInput->size(), std::optional<std::uint64_t>(1));
    }
}

// A regular file over the limit is refused by its size: not one byte is read.
TEST(ReadersOfFiles, AFileOverTheLimitIsRefusedByItsSize) {
    TempFolder folder;
    BmpLayout layout;
    layout.width = 8;
    layout.height = 8;
    layout.colours = {Colour{0, 0, 0, 0}, Colour{255, 255, 255, 0}};
    layout.indices.assign(64, 1);
    std::vector<std::uint8_t> bmp = makeBmp(layout);
    const std::string path = folder / "big.bmp";
    writeBytes(path, bmp, 0644);
    // Sparse: a valid picture the reader would load, followed by a hole to past the limit.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMostFileBytes + 1)), 0);
    real::RealFiles files;
    Picture picture;
    picture.buffer = std::make_unique<PictureBuffer>();
    Levels levels;
    EXPECT_EQ(readBmp(files, path, picture, levels), tooLargeToRead(kMostFileBytes));
    ImportReport report;
    EXPECT_EQ(importPicture(files, path, picture, levels, report), tooLargeToRead(kMostFileBytes));
    // One byte less is within the limit and loads as it always did.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMostFileBytes)), 0);
    EXPECT_EQ(readBmp(files, path, picture, levels), "OK");
}

// ---- The program itself --------------------------------------------------------

struct Ran {
    int status = -1;
    std::string err;
    std::uint64_t written = 0;  // of the endless stream
    bool endedInTime = false;
};

// Runs morvane-convert on an endless stream, standard input or a FIFO in the
// folder named `fifo`; a program that reads without bound is killed after the time.
Ran runOnEndlessStream(const std::vector<std::string>& args, const std::string& folder,
                       const std::string& fifo = "") {
    PipeSignalIgnored ignored;
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(err[1], 2);
        if (::chdir(folder.c_str()) != 0) ::_exit(120);
        std::vector<char*> argv{const_cast<char*>(MV_CONVERT_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MV_CONVERT_BINARY, argv.data());
        ::_exit(121);
    }
    ::close(in[0]);
    ::close(err[1]);
    if (!fifo.empty()) ::close(in[1]);
    Ran r;
    std::unique_ptr<StreamWriter> writer;
    std::thread opener;
    if (fifo.empty()) {
        writer = std::make_unique<StreamWriter>(in[1], 0);
    } else {
        opener = std::thread([&] {
            int fd = ::open((folder + "/" + fifo).c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) writer = std::make_unique<StreamWriter>(fd, 0);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{err[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n <= 0) {
            r.endedInTime = true;
            break;
        }
        r.err.append(buffer, static_cast<std::size_t>(n));
    }
    if (!r.endedInTime) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::close(err[0]);
    // The program is gone: a writer still waiting for its reader is let go.
    if (!fifo.empty()) ::close(::open((folder + "/" + fifo).c_str(), O_RDONLY | O_NONBLOCK));
    if (opener.joinable()) opener.join();
    if (writer) {
        r.written = writer->written();
        writer.reset();
    }
    return r;
}

TEST(ConvertOnEndlessStreams, EachIsRefusedPromptlyAndNamesTheLimit) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string fifo;
        std::string line;
        std::uint64_t bound;  // the bytes the program may take, the byte past it included
    };
    for (const Case& c : {Case{"standard input",
                               {"-", "-o", "x.bin"},
                               "",
                               "morvane-convert: -: " + tooLargeToRead(kMostFileBytes),
                               kMostFileBytes + 1},
                          Case{"raw standard input",
                               {"--raw", "240x128", "-", "-o", "x.bin"},
                               "",
                               "morvane-convert: -: RAW-filesize too big !",
                               240 * 128 + 1},
                          Case{"a fifo by name",
                               {"zero.png", "-o", "x.bin"},
                               "zero.png",
                               "morvane-convert: zero.png: " + tooLargeToRead(kMostFileBytes),
                               kMostFileBytes + 1}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        if (!c.fifo.empty()) {
            ASSERT_EQ(::mkfifo((folder / c.fifo).c_str(), 0600), 0);
        }
        Ran r = runOnEndlessStream(c.args, folder.path(), c.fifo);
        ASSERT_TRUE(r.endedInTime) << "still reading after a minute";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line + "\n");
        EXPECT_LE(r.written, c.bound + kPipeSlack);
        EXPECT_FALSE(std::filesystem::exists(folder / "x.bin"));
    }
}

}  // namespace
}  // namespace mv::test

namespace mv::test {
namespace {

// A stream is kept in pieces: a picture over several of them reads as its file does.
TEST(LoadFromStream, APictureOverManyPiecesLoadsAsFromItsFile) {
    TempFolder folder;
    BmpLayout layout;
    layout.width = 2000;
    layout.height = 1500;
    layout.colours = {Colour{0, 0, 0, 0}, Colour{90, 160, 200, 0}, Colour{255, 255, 255, 0}};
    for (int i = 0; i < layout.width * layout.height; ++i)
        layout.indices.push_back((i / 7 + i / layout.width) % 3);
    const std::vector<std::uint8_t> bmp = makeBmp(layout);
    ASSERT_GT(bmp.size(), 2 * convert::CommandFiles::kPieceBytes);
    const std::string path = folder / "wide.bmp";
    writeBytes(path, bmp, 0644);

    convert::ConvertOptions options;
    convert::CommandFiles byName(kMostFileBytes);
    convert::LoadedPicture fromFile;
    ASSERT_EQ(convert::loadInput(byName, options, path, fromFile), "OK");

    PipeSignalIgnored ignored;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    convert::LoadedPicture fromStream;
    {
        std::thread writer([&] {
            for (std::size_t done = 0; done < bmp.size();) {
                ssize_t n = ::write(fds[1], bmp.data() + done, bmp.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        convert::CommandFiles streamed(kMostFileBytes, fds[0]);
        EXPECT_EQ(convert::loadInput(streamed, options, "-", fromStream), "OK");
        writer.join();
        ::close(fds[0]);
    }
    EXPECT_EQ(fromStream.picture.width, fromFile.picture.width);
    EXPECT_EQ(fromStream.picture.height, fromFile.picture.height);
    EXPECT_TRUE(*fromStream.picture.buffer == *fromFile.picture.buffer);
    EXPECT_EQ(fromStream.note, "Scaled from 2000x1500");
}

}  // namespace
}  // namespace mv::test
