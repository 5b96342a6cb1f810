/*
 * Runs the real file backend on actual files, folders, FIFOs and links, and checks what it reports
 * when the system refuses a call. The fixture gives each test a temporary folder and a backend
 * whose system calls pass through a hook; a test sets the hook to make one named call fail with a
 * chosen errno. Creating outputs is tried in a child process, since opening a FIFO can block. The
 * last test puts the picture readers on top of the backend and compares the messages they return.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "import/Readers.h"
#include "platform/real/Sys.h"
#include "platform/real/files/RealFiles.h"
#include "tests/import_fixtures.h"
#include "tests/support/FaultyCalls.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

// A folder of its own for each test, removed afterwards.
class RealFilesTest : public ::testing::Test {
  protected:
    // The process id and the test name keep concurrent runs apart. Removing the folder first
    // clears what a killed run with the same id may have left.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("mv-realfiles-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Goes through std::ofstream and not through `files`, so a refusal set in `calls` doesn't
    // touch the test data. The stream is a temporary, closed at the end of its statement, so the
    // bytes can be read back as soon as the path is returned. A subfolder in `name` must exist
    // already.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path dir_;
    // Must stay declared before `files`, which is built from it. Changing `calls.refuse` later in
    // a test still takes effect on `files`.
    FaultyCalls calls;
    real::RealFiles files{calls};
};

TEST_F(RealFilesTest, ReadsBlocksSeeksAndSizes) {
    std::vector<std::uint8_t> bytes(10000);
    // The pattern shows whether a seek really moved. Byte 9000 is 63000 mod 256 = 24, while byte
    // 4096, where the first read stopped, is 0.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto file = files.openRead(write("f.bin", bytes));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10000u);
    std::vector<std::uint8_t> block(4096);
    ReadResult r = file->read(block.data(), block.size());
    EXPECT_EQ(r.count, 4096u);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(bytesEqual(block, {bytes.begin(), bytes.begin() + 4096}));
    ASSERT_TRUE(file->seek(9000));
    r = file->read(block.data(), block.size());
    // Only 10000 - 9000 = 1000 bytes are left, so the read comes back short. That is no error, and
    // neither is the count of 0 that follows at the end of the file.
    EXPECT_EQ(r.count, 1000u);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(block[0], bytes[9000]);
    r = file->read(block.data(), block.size());
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(r.error);
    ASSERT_TRUE(file->seek(20000));  // past the end reads as the end
    EXPECT_EQ(file->read(block.data(), 1).count, 0u);
    file->close();
    file->close();
}

TEST_F(RealFilesTest, ListsFilesAndFoldersWithSizesAndTimes) {
    std::string photo = write("IMG_20240512_143210.jpg", std::vector<std::uint8_t>(3000, 1));
    // The first entry is the access time, the second the modification time. Setting them makes the
    // expected value exact, whatever the clock says.
    const timespec times[2] = {{1715520730, 0}, {1715520730, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    std::filesystem::create_directory(dir_ / "photos");
    write("photos/inner.bmp", {1});
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(photo, dir_ / "link.jpg");
    std::vector<FolderEntry> entries = files.listEntries(dir_.string());
    // A directory is listed in no particular order, so the entries are sorted before they are
    // checked by index. Capital 'I' comes before the small letters.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 3u) << "no pipe, no . or .., nothing from inside photos";
    EXPECT_EQ(entries[0].name, "IMG_20240512_143210.jpg");
    EXPECT_FALSE(entries[0].isFolder);
    EXPECT_EQ(entries[0].size, 3000u);
    EXPECT_EQ(entries[0].modified, 1715520730);
    EXPECT_EQ(entries[1].name, "link.jpg") << "a link is what it points to";
    EXPECT_EQ(entries[1].size, 3000u);
    EXPECT_EQ(entries[2].name, "photos");
    EXPECT_TRUE(entries[2].isFolder);
    EXPECT_TRUE(files.listEntries((dir_ / "none").string()).empty());
}

TEST_F(RealFilesTest, NamesThatAreNoRegularFile) {
    std::filesystem::create_directory(dir_ / "folder.BMP");
    ASSERT_EQ(::mkfifo((dir_ / "pipe.BMP").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* why;
    };
    for (const Case& k :
         {Case{"folder.BMP", "Is a directory"}, Case{"pipe.BMP", "Not a regular file"}}) {
        SCOPED_TRACE(k.name);
        // The open succeeds even for a folder or a FIFO; the reason comes with the first read. A
        // plain read-only open of a FIFO would wait for a writer, and none comes here.
        auto file = files.openRead((dir_ / k.name).string());  // a FIFO must not block here
        ASSERT_TRUE(file);
        std::uint8_t b = 0;
        ReadResult r = file->read(&b, 1);
        EXPECT_EQ(r.error.value_or(""), k.why);
        EXPECT_FALSE(file->size());
        EXPECT_FALSE(file->seek(0));
    }
    // A missing file, in contrast, gives no file object at all.
    EXPECT_FALSE(files.openRead((dir_ / "missing.BMP").string()));
}

TEST_F(RealFilesTest, RefusedCallsReachTheCaller) {
    std::string path = write("f.bin", std::vector<std::uint8_t>(100, 1));
    // The hook gets the name of the call and returns the errno to fail with, or 0 to let the call
    // through. The file exists, so only the refusal can make this open fail.
    calls.refuse = [](const char* call) { return std::strcmp(call, "open") == 0 ? EACCES : 0; };
    EXPECT_FALSE(files.openRead(path));
    // Replacing the hook lets open work again, so the error has to come from the read.
    calls.refuse = [](const char* call) { return std::strcmp(call, "read") == 0 ? EIO : 0; };
    auto file = files.openRead(path);
    ASSERT_TRUE(file);
    std::uint8_t b[10];
    ReadResult r = file->read(b, sizeof b);
    EXPECT_EQ(r.error.value_or(""), std::strerror(EIO));
}

// Creates `path` in a child process, so that an open that blocks cannot hang
// the tests: "refused", "created", or "blocked" after two seconds.
std::string createInChild(const std::string& path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves with _exit, so it runs neither the fixture's TearDown, which would
        // delete the parent's folder, nor the rest of the tests. The exit status carries the
        // answer: 1 for created, 0 for refused.
        real::RealFiles files;
        ::_exit(files.create(path) ? 1 : 0);
    }
    // Polls without blocking, 200 times with 10 ms between, which makes the two seconds.
    for (int waited = 0; waited < 2000; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The exit status means something only after a normal exit, so a crashed child gets an
            // answer of its own and isn't taken for a refusal.
            if (!WIFEXITED(status)) return "ended by a signal";
            return WEXITSTATUS(status) == 0 ? "refused" : "created";
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "blocked";
}

TEST_F(RealFilesTest, OutputsAreRegularFilesOnly) {
    ASSERT_EQ(::mkfifo((dir_ / "lonely.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ / "read.bin").c_str(), 0600), 0);
    // O_NONBLOCK lets this open return though nobody writes. While the reader stays open, opening
    // "read.bin" for writing would succeed at once, so its refusal must rest on the kind of file.
    // "lonely.bin" covers the other case, where a blocking open would hang.
    int reader = ::open((dir_ / "read.bin").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directory(dir_ / "folder.bin");
    struct Case {
        const char* name;
        const char* outcome;
    };
    const Case cases[] = {{"lonely.bin", "refused"},  // a FIFO nobody reads
                          {"read.bin", "refused"},    // a FIFO with a reader
                          {"folder.bin", "refused"},
                          {"new.bin", "created"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(createInChild((dir_ / c.name).string()), c.outcome);
    }
    ::close(reader);
}

TEST_F(RealFilesTest, OutputThroughALinkWritesItsTarget) {
    // Three bytes to start with and two written later: the exact comparison at the end also shows
    // that the old content was cut off.
    std::string target = write("target.bin", {9, 9, 9});
    std::filesystem::create_symlink(target, dir_ / "link.bin");
    auto out = files.create((dir_ / "link.bin").string());
    ASSERT_TRUE(out);
    const std::uint8_t bytes[] = {1, 2};
    EXPECT_TRUE(out->write(bytes, sizeof bytes));
    EXPECT_TRUE(out->close());
    // The link itself must survive, not be replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.bin"));
    std::ifstream in(target, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string("\x01\x02"));
}

TEST_F(RealFilesTest, OutputWhoseCloseFailsSaysSo) {
    auto out = files.create((dir_ / "f.bin").string());
    ASSERT_TRUE(out);
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(out->write(bytes, sizeof bytes));
    // Set only after the write has succeeded, so the failure can come from nothing but the close.
    // A caller must check close too before it counts an output as saved.
    calls.refuse = [](const char* call) { return std::strcmp(call, "close") == 0 ? EIO : 0; };
    EXPECT_FALSE(out->close());
}

// The readers on the real backend: a picture, a folder, a read refused.
TEST_F(RealFilesTest, ReadersReportWhatTheSystemSaid) {
    BmpLayout s;
    s.width = 3;
    s.height = 2;
    s.bitsPerPixel = 4;
    s.colours = {{0, 0, 0, 0}, {90, 90, 90, 0}, {255, 255, 255, 0}};
    // Two rows of three pixels, top row first. Pixel 1 of the top row has index 1, colour 90; the
    // second row starts with index 2, colour 255, and lands at 240 because rows lie 240 bytes
    // apart in the buffer.
    s.indices = {0, 1, 2, 2, 1, 0};
    std::string bmp = write("p.BMP", makeBmp(s));
    std::string raw = write("p.RAW", std::vector<std::uint8_t>(6, 1));
    std::filesystem::create_directory(dir_ / "d.BMP");
    std::filesystem::create_directory(dir_ / "d.RAW");
    Picture picture;
    picture.buffer = std::make_unique<PictureBuffer>();
    Levels levels;
    EXPECT_EQ(readBmp(files, bmp, picture, levels), "OK");
    EXPECT_EQ((*picture.buffer)[1], 90);
    EXPECT_EQ((*picture.buffer)[240], 255);
    EXPECT_EQ(readRaw(files, raw, 3, 2, picture), "OK");
    // The BMP left 90 in this place, the middle of the second row, so the new value shows that the
    // RAW data replaced it.
    EXPECT_EQ((*picture.buffer)[241], 2);
    // A folder opens without complaint, so this text is the backend's reason from the first read,
    // with the reader's prefix before it.
    EXPECT_EQ(readBmp(files, (dir_ / "d.BMP").string(), picture, levels),
              "Can't read file: Is a directory");
    EXPECT_EQ(readRaw(files, (dir_ / "d.RAW").string(), 3, 2, picture),
              "Can't read file: Is a directory");
    // Missing and refused are told apart; the refusal gives the system's reason.
    EXPECT_EQ(readBmp(files, (dir_ / "none.BMP").string(), picture, levels),
              "File doesn't exist !");
    EXPECT_EQ(readRaw(files, (dir_ / "none.RAW").string(), 3, 2, picture),
              "Can't open input file !");
    calls.refuse = [](const char* call) { return std::strcmp(call, "open") == 0 ? EACCES : 0; };
    EXPECT_EQ(readBmp(files, bmp, picture, levels),
              std::string("Can't read file: ") + std::strerror(EACCES));
    EXPECT_EQ(readRaw(files, raw, 3, 2, picture),
              std::string("Can't read file: ") + std::strerror(EACCES));
    // Open works again and the first read fails. The message has the same form as for a refused
    // open, with the other reason.
    calls.refuse = [](const char* call) { return std::strcmp(call, "read") == 0 ? EIO : 0; };
    EXPECT_EQ(readBmp(files, bmp, picture, levels),
              std::string("Can't read file: ") + std::strerror(EIO));
    EXPECT_EQ(readRaw(files, raw, 3, 2, picture),
              std::string("Can't read file: ") + std::strerror(EIO));
}

}  // namespace
}  // namespace mv::test
