/*
 * Checks how a typed picture name is turned into the name of a file that is there. One table of
 * cases runs twice, first on the simulated files and then on real ones in a temporary folder, so
 * both backends are held to the same answers. The last test goes through the main menu with typed
 * keys and reads the status line to see which file was loaded.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "import/Import.h"
#include "import/Readers.h"
#include "platform/real/files/RealFiles.h"
#include "tests/import_fixtures.h"
#include "tests/support/Support.h"

namespace mv::test {
namespace {

struct NameCase {
    const char* name;
    std::vector<std::string> files;
    std::string typed;
    std::string resolved;
};

// The rows fix the order of preference: the typed stem with ".BMP", then the same stem with the
// extension in any case, then the whole name in any case. Ties go by byte order, so "CAT.bmp"
// beats "Cat.BMP" because 'A' (0x41) sorts before 'a' (0x61). With no match the answer is the
// typed name plus ".BMP". Typed letters are CP437 and file names UTF-8: byte 0x82 matches 0xC3
// 0xA9.
const NameCase kNameCases[] = {
    {"exact", {"cat.BMP"}, "cat", "cat.BMP"},
    {"lower_extension", {"cat.bmp"}, "cat", "cat.bmp"},
    {"mixed_extension", {"cat.Bmp"}, "cat", "cat.Bmp"},
    {"exact_wins", {"cat.BMP", "cat.bmp"}, "cat", "cat.BMP"},
    {"exact_wins_over_any_case", {"CAT.BMP", "cat.BMP"}, "cat", "cat.BMP"},
    {"exact_stem_before_any_case", {"CAT.BMP", "cat.bmp"}, "cat", "cat.bmp"},
    {"whole_name_in_any_case", {"Cat.bmp"}, "cat", "Cat.bmp"},
    {"any_case_first_in_byte_order", {"CAT.bmp", "Cat.BMP"}, "cat", "CAT.bmp"},
    {"typed_with_extension", {"cat.bmp"}, "cat.bmp", "cat.bmp"},
    {"typed_extension_in_other_case", {"cat.bmp"}, "CAT.BMP", "cat.bmp"},
    {"nothing_there", {}, "cat", "cat.BMP"},
    {"longer_extension", {"cat.bmpx"}, "cat", "cat.BMP"},
    {"longer_stem", {"xcat.bmp", "cats.bmp"}, "cat", "cat.BMP"},
    {"dotted_stem", {"my.pic.bmp"}, "my.pic", "my.pic.bmp"},
    {"in_a_folder", {"pics/cat.bmp", "cat.BMP"}, "pics/cat", "pics/cat.bmp"},
    {"cp437_letters", {"caf\xc3\xa9.bmp"}, "caf\x82", "caf\xc3\xa9.bmp"},
    {"cp437_exact", {"\xc3\xa9t\xc3\xa9.BMP"}, "\x82t\x82", "\xc3\xa9t\xc3\xa9.BMP"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class NameResolution : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameResolution, TypedNameThenAnyCaseOfTheExtension) {
    const NameCase& k = GetParam();
    sim::SimFiles files;
    for (const std::string& f : k.files) files.put(f, std::string("x"));
    EXPECT_EQ(resolveInputName(files, k.typed, ".BMP"), k.resolved);
}

// The same on the real file system, in a folder of its own.
TEST_P(NameResolution, OnRealFiles) {
    const NameCase& k = GetParam();
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("mv-names-" + std::to_string(::getpid()) + "-" + k.name);
    std::filesystem::remove_all(dir);
    // An ofstream creates no folders, so "pics" has to exist before the "in_a_folder" row writes
    // into it.
    std::filesystem::create_directories(dir / "pics");
    // Rows holding both "cat.BMP" and "cat.bmp" need a case-sensitive file system; elsewhere the
    // two would be one file.
    for (const std::string& f : k.files) std::ofstream(dir / f) << "x";
    real::RealFiles files;
    std::string prefix = dir.string() + "/";
    EXPECT_EQ(resolveInputName(files, prefix + k.typed, ".BMP"), prefix + k.resolved);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Names, NameResolution, ::testing::ValuesIn(kNameCases), NamedByPrint{});

// A user's "cat" finds cat.bmp and cat.raw through the menu.
TEST(NameResolution, LoadCommandsFindTheFile) {
    using namespace std::string_literals;
    struct Case {
        std::string keys;
        const char* status;
    };
    // The second row needs the s suffix on its first literal: as a plain C string it would end at
    // the zero byte and lose the Down key.
    const Case cases[] = {
        {"\rcat\r"s, " Planes: 1 - Mem:  12x  4"},
        {"\x00\x50"s + "\rcat\r6\r2\r", " Planes: 2 - Mem:   6x  2"},  // Down to the RAW row
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        SimApp s;
        BmpLayout bmp;
        bmp.width = 12;
        bmp.height = 4;
        bmp.bitsPerPixel = 1;
        bmp.colours = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        bmp.indices = std::vector<int>(48, 1);
        s.pc.files.put("cat.bmp", makeBmp(bmp));
        // Twelve bytes fit the 6 and 2 typed as the size, one byte a pixel. The BMP is 12x4, so
        // the size in the status line tells which file was loaded.
        s.pc.files.put("cat.raw", std::vector<std::uint8_t>(12, 0));
        s.keys().type(k.keys);
        MainMenu menu;
        while (!s.keys().queue.empty()) mainMenuTurn(s.app, menu);
        EXPECT_EQ(statusLine(s.app.picture), k.status);
    }
}

}  // namespace
}  // namespace mv::test
