/*
 * Checks how the template folder is scanned and how the result reaches the save command. The
 * table-driven test fills a simulated file system, scans it and compares the resulting list slot
 * by slot, including the slots that must end up empty. Further tests bound the reading of huge
 * lines, then go through start-up and the save command by typing keys and looking at the simulated
 * screen. In the list, slots 0 and 1 are fixed entries, and templates found in the folder follow
 * from slot 2.
 */
#include <map>

#include "tests/export_helpers.h"

namespace mv::test {
namespace {

// The marker line that makes a file count as a template. It is a std::string, so a description can
// be appended with + and kOk + "A demo\r\n" is a complete file.
const std::string kOk = "Morvane Template\r\n";

// One simulated folder and the list it must give. The two sets of failing paths default to empty,
// so a row that needs no failures can stop after its expected list.
struct ScanCase {
    const char* what;
    std::map<std::string, std::string> files;                 // paths from the current folder
    std::vector<std::pair<std::string, std::string>> listed;  // name, description
    // Paths here and in readErrors must be spelled as the keys of files. Such files still get
    // qualifying content, so only the failure can keep them out of the list.
    std::set<std::string> unreadable = {};
    std::set<std::string> readErrors = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScanCase.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.what;
}

class TemplateScan : public ::testing::TestWithParam<ScanCase> {};

// Starts from a dirty list, so a scan that only writes the slots it needs would fail. Row "one
// template" expects "demo" in slot 2 and a count of 2.
TEST_P(TemplateScan, ListsTheQualifyingDescriptionFiles) {
    const ScanCase& c = GetParam();
    sim::SimPc pc;
    for (const auto& [path, content] : c.files) pc.files.put(path, content);
    pc.files.unreadable = c.unreadable;
    pc.files.readErrors = c.readErrors;
    TemplateList t;
    t.count = 7;  // whatever was there before goes
    t.names[3] = "stale";
    scanTemplates(pc.files, t);
    EXPECT_EQ(t.descriptions[0], "Select Template");
    EXPECT_EQ(t.descriptions[1], "Standard");
    EXPECT_EQ(t.names[1], "");
    // The count is the index of the last used slot, not the number of templates: none found gives
    // 1, nineteen give 20. ASSERT ends the test here, since a wrong count makes the comparisons
    // below pointless.
    ASSERT_EQ(t.count, c.listed.size() + 1);
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 2));
        EXPECT_EQ(t.names[i + 2], c.listed[i].first);
        EXPECT_EQ(t.descriptions[i + 2], c.listed[i].second);
    }
    // Slots behind the last entry must be cleared. With fewer than two templates listed this range
    // includes slot 3 and its stale name.
    for (std::size_t k = c.listed.size() + 2; k < kPickSlots; ++k) EXPECT_EQ(t.names[k], "");
    // Inputs must be closed on every path through the scan, also for files given up after the
    // first line or after a read error.
    EXPECT_EQ(pc.files.openInputs, 0);
}

// Pads numbers below 10 with a zero, so that the bytewise order of the names is the numeric order:
// without it "t10" would sort before "t2". One zero is enough up to n = 100.
std::map<std::string, std::string> many(int n) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < n; ++i) {
        std::string name = "t" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        files["template/" + name + ".mvt"] = kOk + "number " + std::to_string(i) + "\r\n";
    }
    return files;
}

// The entries that many() should give, in scan order. The names and descriptions must be built as
// they are there. For the limit, many(25) makes t00 to t24 and manyListed(19) expects t00 to t18.
std::vector<std::pair<std::string, std::string>> manyListed(int n) {
    std::vector<std::pair<std::string, std::string>> listed;
    for (int i = 0; i < n; ++i)
        listed.emplace_back("t" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                            "number " + std::to_string(i));
    return listed;
}

// Expected entries stand in bytewise order of the file names, not in the order written: "a.b.mvt"
// comes before "abcdefghijkl.mvt". Byte 0x1A ends a text, so a marker followed by it has no second
// line and is not listed, while a marker followed by an empty line is. Literals such as "\x9A"
// "ber" are split because a hex escape would take the letters b and e as further digits.
INSTANTIATE_TEST_SUITE_P(
    Folders, TemplateScan,
    ::testing::Values(
        ScanCase{"no template folder", {{"demo.mvt", kOk + "not in the folder\r\n"}}, {}},
        ScanCase{"one template",
                 {{"template/demo.mvt", kOk + "A demo\r\nmore\r\n"}},
                 {{"demo", "A demo"}}},
        ScanCase{"first line must match exactly",
                 {{"template/a.mvt", "Morvane Template \r\nx\r\n"},
                  {"template/b.mvt", "morvane template\r\nx\r\n"},
                  {"template/c.mvt", " Morvane Template\r\nx\r\n"},
                  {"template/d.mvt", kOk + "good\r\n"}},
                 {{"d", "good"}}},
        ScanCase{"no second line, or an empty file",
                 {{"template/a.mvt", "Morvane Template"},
                  {"template/b.mvt", kOk},
                  {"template/c.mvt", ""},
                  {"template/d.mvt", kOk + "\x1A" + "after the end\r\n"}},
                 {}},
        ScanCase{"an empty second line is listed, one without a line end too",
                 {{"template/a.mvt", kOk + "\r\n"}, {"template/b.mvt", kOk + "no end"}},
                 {{"a", ""}, {"b", "no end"}}},
        ScanCase{"line feeds alone end lines as well",
                 {{"template/lf.mvt", "Morvane Template\nUnix lines\n"}},
                 {{"lf", "Unix lines"}}},
        ScanCase{
            "descriptions are cut to 60 characters",
            {{"template/long.mvt", kOk + std::string(60, 'a') + std::string(20, 'b') + "\r\n"}},
            {{"long", std::string(60, 'a')}}},
        ScanCase{"names are cut before the first dot, to 9 characters",
                 {{"template/abcdefghijkl.mvt", kOk + "long\r\n"},
                  {"template/a.b.mvt", kOk + "dotted\r\n"},
                  {"template/ninechars.mvt", kOk + "nine\r\n"}},
                 {{"a", "dotted"}, {"abcdefghi", "long"}, {"ninechars", "nine"}}},
        ScanCase{"the extension in any letter case; nothing else",
                 {{"template/UP.MVT", kOk + "upper\r\n"},
                  {"template/mixed.MvT", kOk + "mixed\r\n"},
                  {"template/body.mv1", kOk + "body\r\n"},
                  {"template/notes.txt", kOk + "text\r\n"},
                  {"template/mvt", kOk + "no dot\r\n"},
                  {"template/x.mvtx", kOk + "longer\r\n"}},
                 {{"UP", "upper"}, {"mixed", "mixed"}}},
        ScanCase{
            "a name that would be empty is not listed",
            {{"template/.mvt", kOk + "bare\r\n"}, {"template/.hidden.mvt", kOk + "hidden\r\n"}},
            {}},
        ScanCase{"the order of the sorted listing, bytewise",
                 {{"template/b.mvt", kOk + "b\r\n"},
                  {"template/a.mvt", kOk + "a\r\n"},
                  {"template/B.mvt", kOk + "B\r\n"},
                  {"template/_.mvt", kOk + "_\r\n"}},
                 {{"B", "B"}, {"_", "_"}, {"a", "a"}, {"b", "b"}}},
        ScanCase{"19 at most", many(25), manyListed(19)},
        ScanCase{"files that cannot be read are skipped",
                 {{"template/a.mvt", kOk + "locked\r\n"},
                  {"template/b.mvt", kOk + "broken\r\n"},
                  {"template/c.mvt", kOk + "fine\r\n"}},
                 {{"c", "fine"}},
                 {"template/a.mvt"},
                 {"template/b.mvt"}},
        ScanCase{"names are shown in the PC character set; bad UTF-8 is skipped",
                 {{"template/\xC3\x9C"
                   "ber.mvt",
                   kOk + "umlaut\r\n"},
                  {"template/bad\xFF.mvt", kOk + "bad\r\n"}},
                 {{"\x9A"
                   "ber",
                   "umlaut"}}},
        ScanCase{"only the folder itself, not below it",
                 {{"template/sub/deep.mvt", kOk + "deep\r\n"}},
                 {}}),
    NamedByPrint{});

// File a begins with the marker but its first line goes on, so it is not a template. File b
// qualifies and gives the first 60 characters of its endless line. That leaves b and c in slots 2
// and 3.
TEST(TemplateScan, AHugeLineIsNotReadToItsEnd) {
    // 8 MB without a line end, as the marker line and as the description.
    const std::string huge(8 << 20, 'x');
    sim::SimPc pc;
    pc.files.put("template/a.mvt", "Morvane Template" + huge + "\r\nfirst\r\n");
    pc.files.put("template/b.mvt", kOk + huge);
    pc.files.put("template/c.mvt", kOk + "Sunset\r\n");
    TemplateList t;
    scanTemplates(pc.files, t);
    ASSERT_EQ(t.count, 3);
    EXPECT_EQ(t.names[2], "b");
    EXPECT_EQ(t.descriptions[2], std::string(60, 'x'));
    EXPECT_EQ(t.names[3], "c");
    EXPECT_EQ(t.descriptions[3], "Sunset");
    // The limit is for the three files together.
    EXPECT_LT(pc.files.readCalls, 10u) << "each file read a few kilobytes deep at most";
}

// The list must be filled by startUp alone, before a command asks for it.
TEST(TemplateScan, StartUpFillsTheListTheCommandOffers) {
    sim::SimPc pc;
    pc.files.put("template/demo.mvt", kOk + "Demo template\r\n");
    AppState app(pc.platform);
    startUp(app);
    ASSERT_EQ(app.templates.count, 2);
    EXPECT_EQ(app.templates.names[2], "demo");
    loadPicture(app, 16, 16, 2, mixedGray);
    // Answers two prompts and then leaves the command without keys while the template choice is on
    // the screen, where it can be examined.
    pc.keys.type("pic\rdesc\r");
    EXPECT_TRUE(runsOutOfKeys([&] { saveBinAsmCommand(app); }));
    EXPECT_TRUE(screenShows(pc.screen, "Demo template"));
}

// A list kept from start-up would still offer the removed template, so the command has to scan
// again.
TEST(TemplateScan, TheAsmSaveReadsTheFolderWhenItNeedsTheList) {
    sim::SimPc pc;
    pc.files.put("template/demo.mvt", kOk + "Demo template\r\n");
    AppState app(pc.platform);
    startUp(app);
    // While the program runs, one template goes and another comes.
    pc.files.remove("template/demo.mvt");
    pc.files.put("template/late.mvt", kOk + "Late template\r\n");
    // The .mvt file only carries the description; the text that goes into the output comes from
    // the .mv1 file of the same name. Its ~d is replaced by the description typed at the prompt,
    // here "desc".
    pc.files.put("template/late.mv1", "; late ~d\r\n");
    loadPicture(app, 16, 16, 2, mixedGray);
    pc.keys.type("pic\rdesc\r").down();
    EXPECT_TRUE(runsOutOfKeys([&] { saveBinAsmCommand(app); }));
    EXPECT_TRUE(screenShows(pc.screen, "Late template"));
    EXPECT_FALSE(screenShows(pc.screen, "Demo template"));
    // The first run was broken off, so anything left in the queue must go before the prompts are
    // answered anew.
    pc.keys.queue.clear();
    // The same answers as before, now with Enter to take the entry reached by the cursor key, so
    // the command runs to its end and writes the file.
    pc.keys.type("pic\rdesc\r").down().enter();
    saveBinAsmCommand(app);
    ASSERT_TRUE(pc.files.has("pic.asm"));
    EXPECT_NE(pc.files.text("pic.asm").find("; late desc\r\n"), std::string::npos);
}

}  // namespace
}  // namespace mv::test
