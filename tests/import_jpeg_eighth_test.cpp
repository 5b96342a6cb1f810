// The JPEG decoder's own way at scale 1/8 against libjpeg's decode of the same
// files: every byte the same, whatever the threads and however the pieces fall;
// files it does not read (or damaged ones) end as libjpeg would end them.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

// The JPEG headers need size_t and FILE declared before them.
#include <jerror.h>
#include <jpeglib.h>

#include "import/Decoded.h"
#include "import/libraries/JpegDcDecode.h"

namespace mv::test {
namespace {

// mgr has to stay the first member: libjpeg hands the callbacks a pointer to it, and they cast
// that pointer back to the whole struct to reach the jump buffer and the message.
struct Errors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that error_exit does not return. The text is formatted first, from the code and
// parameters the error manager still holds, and then control goes back to the setjmp in encode()
// or referenceDecode().
[[noreturn]] void fail(j_common_ptr common) {
    auto* errors = reinterpret_cast<Errors*>(common->err);
    common->err->format_message(common, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg passes a negative level for a warning and zero or more for trace messages. Running out
// of data is the one warning turned into an error here; after another warning the function returns
// and libjpeg carries on with what it can make of the data.
void warn(j_common_ptr common, int level) {
    if (level >= 0 || common->err->msg_code != JWRN_JPEG_EOF) return;
    auto* errors = reinterpret_cast<Errors*>(common->err);
    std::snprintf(errors->message, sizeof errors->message, "file cut short");
    std::longjmp(errors->jump, 1);
}

// The tables below fill this struct by position, so a field added or moved here changes the
// meaning of their rows.
struct Encoding {
    const char* name;
    int width;
    int height;
    int components;  // 1 gray, 3 YCbCr
    int h;           // luma sampling
    int v;
    int quality;
    int restartInterval;  // MCUs, 0: none
    bool optimize;        // Huffman tables made for the file
    bool oneTable;        // chroma coded with the luma tables
};

void PrintTo(const Encoding& s, std::ostream* os) {
    *os << s.name;
}

// Detail in every block (noise, edges, a gradient), so AC codes fill the scan.
std::uint8_t sample(int x, int y, int c) {
    // The arithmetic is unsigned, so the products wrap in a defined way and the same x, y and c
    // give the same byte on each run.
    unsigned hash = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                    static_cast<unsigned>(c) * 83492791u;
    hash = (hash ^ (hash >> 13)) * 0x5bd1e995u;
    // A slope that differs per component, with 60 added on every other 13 x 7 tile. At x = 13, y =
    // 0, c = 0 the base is 39 and the edge 60, which makes 99 before the noise.
    int base = (x * (3 + c) + y * (5 - c)) % 256;
    int edge = ((x / 13 + y / 7) % 2) * 60;
    // The top five bits of the hash add 0 to 31. The sum can reach 255 + 60 + 31 = 346, which the
    // mask wraps to 90, giving further hard edges.
    return static_cast<std::uint8_t>((base + edge + static_cast<int>(hash >> 27)) & 0xFF);
}

// Compresses the sample() pattern in memory. tune runs after the settings taken from s and just
// before compression starts, so it has the last word on them. A libjpeg error is recorded as a
// test failure and gives an empty vector.
std::vector<std::uint8_t> encode(const Encoding& s, void (*tune)(jpeg_compress_struct&) = nullptr) {
    jpeg_compress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = fail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A longjmp from fail() arrives here with a nonzero value. The message lives in errors, which
    // belongs to this frame, so it can still be read after the codec object is destroyed.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        ADD_FAILURE() << errors.message;
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(s.width);
    cinfo.image_height = static_cast<JDIMENSION>(s.height);
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set before this call. They also overwrite
    // the sampling factors and table numbers, so those are set after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = s.h;
    cinfo.comp_info[0].v_samp_factor = s.v;
    for (int ci = 1; ci < s.components; ++ci) {
        cinfo.comp_info[ci].h_samp_factor = 1;
        cinfo.comp_info[ci].v_samp_factor = 1;
        // The defaults give the chroma components table 1; number 0 makes them share the luma
        // tables for both DC and AC codes.
        if (s.oneTable) cinfo.comp_info[ci].dc_tbl_no = cinfo.comp_info[ci].ac_tbl_no = 0;
    }
    cinfo.restart_interval = static_cast<unsigned>(s.restartInterval);
    cinfo.optimize_coding = s.optimize ? TRUE : FALSE;
    if (tune) tune(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(s.width) * s.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.components; ++c)
                row[static_cast<std::size_t>(x * s.components + c)] = sample(x, y, c);
        // jpeg_write_scanlines advances next_scanline, which is what moves the loop on to the next
        // row.
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The memory destination sets buffer and size when compression finishes, so the copy has to
    // come after that. libjpeg leaves the buffer to the caller, hence the free.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// After a failure the image keeps whatever size and rows were written before the jump, so result
// tells whether the pixels mean anything.
struct Reference {
    ResultText result;  // "OK" or the decoder's message
    RgbaImage image;
};

// libjpeg's own decode at 1/8 into RGBA, with the picture decoder's handling of its messages.
bool referenceDecode(const std::vector<std::uint8_t>& bytes, Errors& errors, RgbaImage& out) {
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = fail;
    errors.mgr.emit_message = warn;
    // errors is the caller's object, so the message is still there for reference() once this
    // function has returned false.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The memory source reads straight from bytes without copying them, so the vector has to stay
    // unchanged until the decode ends.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The scale counts when it is set between reading the header and starting the decode. Each 8 x
    // 8 block then gives one pixel and a partial block counts as whole: 517 x 389 becomes 65 x 49.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 255);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline is the next row to come, so it also gives the place to write to: row
        // times width times four bytes.
        JSAMPROW row = out.pixels.data() + std::size_t{cinfo.output_scanline} * out.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Finishing reads on to the end marker, so a file that lacks it can still run out of data
    // here, after its last row has been written.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The prefix and the cut to 48 characters give the message the form decodePicture() reports, so
// the damage tests can compare the two texts whole.
Reference reference(const std::vector<std::uint8_t>& bytes) {
    Reference ref;
    Errors errors;
    ref.result = referenceDecode(bytes, errors, ref.image)
                     ? ResultText("OK")
                     : ("JPEG: " + std::string(errors.message)).substr(0, 48);
    return ref;
}

// The first pixel that differs, for a readable failure.
std::string firstDifference(const RgbaImage& a, const RgbaImage& b) {
    // Equal sizes are settled first because the loop walks a's bytes and reads b at the same
    // index.
    if (a.width != b.width || a.height != b.height)
        return std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            // Four bytes make a pixel. At width 65, byte 263 is channel 3 of pixel 65, which is
            // (0, 1).
            std::size_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % a.width) + ", " +
                   std::to_string(pixel / a.width) + ") channel " + std::to_string(i % 4) + ": " +
                   std::to_string(a.pixels[i]) + " against " + std::to_string(b.pixels[i]);
        }
    }
    // Empty means no difference, so the tests compare this with "" and a mismatch prints its
    // place.
    return {};
}

// A null tune keeps the settings encode() took from the encoding.
struct OtherKind {
    const char* name;
    Encoding encoding;
    void (*tune)(jpeg_compress_struct&);
};

// Files of other kinds are left to libjpeg, which reads them as before.
TEST(JpegEighthKinds, OtherKindsAreLeftToLibjpeg) {
    // Each row departs from a plain baseline file in one way: the coding process, luma sampled 4 x
    // 1, stored RGB, or a first chroma component twice as wide as the second.
    const OtherKind kinds[] = {
        {"progressive",
         {"", 300, 200, 3, 2, 2, 90, 0, false, false},
         [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }},
        {"arithmetic",
         {"", 300, 200, 3, 2, 2, 90, 0, false, false},
         [](jpeg_compress_struct& c) { c.arith_code = TRUE; }},
        {"ycc411", {"", 300, 200, 3, 4, 1, 90, 0, false, false}, nullptr},
        {"rgb_without_conversion",
         {"", 300, 200, 3, 1, 1, 90, 0, false, false},
         [](jpeg_compress_struct& c) { jpeg_set_colorspace(&c, JCS_RGB); }},
        {"chroma_subsampled_too",
         {"", 300, 200, 3, 2, 2, 90, 0, false, false},
         [](jpeg_compress_struct& c) { c.comp_info[1].h_samp_factor = 2; }},
    };
    // The file must first decode with libjpeg. That shows the refusal below comes from the kind of
    // file and not from a broken fixture.
    for (const OtherKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<std::uint8_t> file = encode(kind.encoding, kind.tune);
        ASSERT_FALSE(file.empty());
        Reference ref = reference(file);
        ASSERT_EQ(ref.result, "OK");
        RgbaImage image;
        EXPECT_FALSE(decodeJpegEighth(file, JpegEighthOptions{}, image));
    }
}

// The byte offset just after the start-of-scan header.
std::size_t scanStart(const std::vector<std::uint8_t>& file) {
    // The walk starts behind the two-byte start marker and goes from segment to segment. The loop
    // bound keeps both length bytes inside the file.
    for (std::size_t i = 2; i + 3 < file.size();) {
        // A segment has to begin with 0xFF. Zero stands for not found, which no real scan start
        // can be.
        if (file[i] != 0xFF) return 0;
        // The length is big-endian and counts its own two bytes but not the marker. A segment at 2
        // with length 16 is therefore followed by one at 2 + 2 + 16 = 20.
        std::size_t length = static_cast<std::size_t>(file[i + 2] << 8 | file[i + 3]);
        if (file[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

// The names become test names, so they must be unique and made of letters, digits and underscores.
// Sizes that are no multiple of 8 or 16 give partial blocks at the edges. The interval of 38 is
// one block row of a gray picture 300 wide: 300 / 8 rounded up.
const Encoding kEncodings[] = {
    {"gray_203x117", 203, 117, 1, 1, 1, 90, 0, false, false},
    {"gray_optimised_640x480", 640, 480, 1, 1, 1, 97, 0, true, false},
    {"ycc444_333x211", 333, 211, 3, 1, 1, 95, 0, false, false},
    {"ycc420_517x389", 517, 389, 3, 2, 2, 92, 0, false, false},
    {"ycc420_quality_100_300x200", 300, 200, 3, 2, 2, 100, 0, false, false},
    {"ycc420_quality_20_401x299", 401, 299, 3, 2, 2, 20, 0, false, false},
    {"ycc422_250x130", 250, 130, 3, 2, 1, 90, 0, false, false},
    {"ycc440_130x250", 130, 250, 3, 1, 2, 90, 0, false, false},
    {"ycc420_optimised_700x500", 700, 500, 3, 2, 2, 93, 0, true, false},
    {"ycc444_one_table_400x300", 400, 300, 3, 1, 1, 90, 0, false, true},
    {"ycc420_one_table_400x300", 400, 300, 3, 2, 2, 90, 0, false, true},
    {"ycc420_restart_7_mcus_450x330", 450, 330, 3, 2, 2, 90, 7, false, false},
    {"ycc444_restart_1_mcu_121x77", 121, 77, 3, 1, 1, 90, 1, false, false},
    {"gray_restart_every_row_300x200", 300, 200, 1, 1, 1, 90, 38, false, false},
    {"ycc420_1x1", 1, 1, 3, 2, 2, 90, 0, false, false},
    {"ycc420_17x9", 17, 9, 3, 2, 2, 90, 0, false, false},
    {"gray_8x8", 8, 8, 1, 1, 1, 90, 0, false, false},
};

class JpegEighth : public ::testing::TestWithParam<Encoding> {};

TEST_P(JpegEighth, SameBytesAsLibjpegAtEveryThreadCount) {
    const Encoding& encoding = GetParam();
    std::vector<std::uint8_t> file = encode(encoding);
    Reference ref = reference(file);
    ASSERT_EQ(ref.result, "OK");
    // The result on one thread is checked against libjpeg first; the threaded runs are then held
    // to these bytes.
    RgbaImage single;
    JpegEighthOptions one;
    one.threads = 1;
    ASSERT_TRUE(decodeJpegEighth(file, one, single));
    EXPECT_EQ(firstDifference(single, ref.image), "");
    EXPECT_EQ(single.pixels, ref.image.pixels);
    // Marks at every block start of the guesses, and sparse ones: the exact pass then
    // meets a guess only some blocks in, or ends inside one between two marks.
    struct Marks {
        long dense;
        long every;
    };
    // The first element names its types in full because the list's element type is deduced from
    // it; the bare braces after it could not supply one.
    for (auto [threads, marks] : {std::pair{2, Marks{1024, 64}},
                                  {3, {1024, 64}},
                                  {4, {1024, 64}},
                                  {7, {1024, 64}},
                                  {15, {1024, 64}},
                                  {3, {1, 7}},
                                  {7, {4, 3}},
                                  {15, {2, 5}}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, marks " + std::to_string(marks.dense) +
                     " then every " + std::to_string(marks.every));
        // Pieces of a few bytes: the guessed starts land anywhere and must find the decode.
        JpegEighthOptions options;
        options.threads = threads;
        // With no minimum file size and 16 bytes enough for a piece, even the small files in the
        // table can be split.
        options.leastBytesForThreads = 0;
        options.leastBytesPerPiece = 16;
        options.denseMarks = marks.dense;
        options.markEvery = marks.every;
        RgbaImage image;
        JpegEighthStats stats;
        ASSERT_TRUE(decodeJpegEighth(file, options, image, &stats));
        EXPECT_EQ(firstDifference(image, ref.image), "");
        EXPECT_EQ(image.pixels, single.pixels);
        // What follows the scan header: the coded data and the end marker.
        std::size_t bytes = file.size() - scanStart(file);
        EXPECT_GE(stats.pieces, 1);
        EXPECT_LE(stats.pieces, threads);
        // Below 64 bytes a thread fewer pieces are accepted. For 15 threads the exact count is
        // demanded from 960 bytes on.
        if (bytes >= 64 * static_cast<std::size_t>(threads)) {
            EXPECT_EQ(stats.pieces, threads);
        }
        if (encoding.restartInterval == 0 && bytes > 20000) {
            // The guesses really were taken over, after a short exact stretch each.
            EXPECT_GE(stats.adopted, threads - 1);
            EXPECT_LT(stats.exactBlocks, (200L + marks.every) * threads);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegEighth, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) {
                             return std::string(info.param.name);
                         });

TEST(JpegEighthPieces, MoreThreadsThanPiecesAndSmallFilesOnOneThread) {
    std::vector<std::uint8_t> file = encode({"", 40, 24, 3, 2, 2, 90, 0, false, false});
    Reference ref = reference(file);
    ASSERT_EQ(ref.result, "OK");
    JpegEighthOptions options;
    // 15 pieces of 200 bytes would need 3000 bytes of data, more than a 40 x 24 picture yields, so
    // the piece size must bring the count below the thread count.
    options.threads = 15;
    options.leastBytesForThreads = 0;
    options.leastBytesPerPiece = 200;
    RgbaImage image;
    JpegEighthStats stats;
    ASSERT_TRUE(decodeJpegEighth(file, options, image, &stats));
    EXPECT_GT(stats.pieces, 0);
    EXPECT_LT(stats.pieces, 15);
    EXPECT_EQ(image.pixels, ref.image.pixels);
    // Under a mebibyte of data the default keeps to the calling thread.
    options.leastBytesForThreads = JpegEighthOptions{}.leastBytesForThreads;
    // A fresh options object supplies the defaults, so the test follows them if they change.
    // threads is still 15, so the single piece comes from the size limits.
    options.leastBytesPerPiece = JpegEighthOptions{}.leastBytesPerPiece;
    ASSERT_TRUE(decodeJpegEighth(file, options, image, &stats));
    EXPECT_EQ(stats.pieces, 1);
    EXPECT_EQ(image.pixels, ref.image.pixels);
}

// apply takes its own copy of the file, so the shared good one stays intact for the next damage.
// scan is the offset scanStart() gave.
struct Damage {
    const char* name;
    std::vector<std::uint8_t> (*apply)(std::vector<std::uint8_t> file, std::size_t scan);
};

const Damage kDamages[] = {
    {"cut_in_the_scan",
     [](std::vector<std::uint8_t> f, std::size_t s) {
         f.resize(s + (f.size() - s) / 2);
         return f;
     }},
    {"cut_in_the_scan_then_end_marker",
     [](std::vector<std::uint8_t> f, std::size_t s) {
         f.resize(s + (f.size() - s) / 2);
         // With an end marker in place the data does not run out: libjpeg meets the marker, warns
         // and fills in the remaining blocks, and warn() lets that pass.
         f.push_back(0xFF), f.push_back(0xD9);
         return f;
     }},
    {"end_marker_missing",
     [](std::vector<std::uint8_t> f, std::size_t) {
         f.resize(f.size() - 2);
         return f;
     }},
    {"garbage_byte_inserted",
     [](std::vector<std::uint8_t> f, std::size_t s) {
         // One extra byte moves all later bits by eight, so the codes after it are read from the
         // wrong places.
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(s + (f.size() - s) / 3), 0x5A);
         return f;
     }},
    {"byte_overwritten",
     [](std::vector<std::uint8_t> f, std::size_t s) {
         std::size_t at = s + (f.size() - s) / 3;
         // All bits are flipped, but 0xFF is never what gets written: 0x12 becomes 0xED, 0xFF
         // becomes 0x00, and 0x00 ends as 0xFE.
         f[at] = static_cast<std::uint8_t>(f[at] == 0xFF ? 0x00 : f[at] ^ 0xFF);
         if (f[at] == 0xFF) f[at] = 0xFE;
         return f;
     }},
    {"stray_marker_in_the_scan",
     [](std::vector<std::uint8_t> f, std::size_t s) {
         std::size_t at = s + (f.size() - s) / 2;
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xC4});
         return f;
     }},
    {"stray_restart_marker",
     [](std::vector<std::uint8_t> f, std::size_t s) {
         std::size_t at = s + (f.size() - s) / 2;
         // A restart marker in a file whose restart interval is 0, so none is due.
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xD0});
         return f;
     }},
    {"bytes_after_the_last_block",
     [](std::vector<std::uint8_t> f, std::size_t) {
         // The bytes go in front of the two-byte end marker, behind the last coded block.
         f.insert(f.end() - 2, {0x12, 0x34});
         return f;
     }},
};

// A file large enough that the picture decoder shrinks it by 8 on load.
const std::vector<std::uint8_t>& largeFile() {
    // Encoded at the first call and then shared by the tests. It fits the screen at 150 x 128, and
    // 1/8 gives 300 x 256, exactly twice that.
    static const std::vector<std::uint8_t> file =
        encode({"", 2400, 2048, 3, 2, 2, 75, 0, false, false});
    return file;
}

// The fast decoder may take or refuse a damaged file, but if it takes it the pixels must be
// libjpeg's. decodePicture() must then report libjpeg's result whichever way it went.
TEST(JpegEighthDamaged, EndsAsLibjpegEndsIt) {
    const std::vector<std::uint8_t>& good = largeFile();
    std::size_t scan = scanStart(good);
    ASSERT_GT(scan, 0u);
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        std::vector<std::uint8_t> file = damage.apply(good, scan);
        Reference ref = reference(file);
        for (int threads : {1, 6}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            JpegEighthOptions options;
            options.threads = threads;
            options.leastBytesForThreads = 0;
            options.leastBytesPerPiece = 1000;
            RgbaImage image;
            // Taking such a file is only right when libjpeg makes the same pixels of it.
            if (decodeJpegEighth(file, options, image)) {
                EXPECT_EQ(ref.result, "OK");
                EXPECT_EQ(image.pixels, ref.image.pixels);
            }
            DecodeLimits limits;
            limits.threads = threads;
            RgbaImage decoded;
            int width = 0;
            int height = 0;
            ResultText result = decodePicture(file, limits, decoded, width, height);
            EXPECT_EQ(result, ref.result);
            if (result == "OK") {
                EXPECT_EQ(firstDifference(decoded, ref.image), "");
            }
        }
    }
}

TEST(JpegEighthDamaged, DataThatCannotBeTheFrameIsLeftToLibjpeg) {
    const std::vector<std::uint8_t>& good = largeFile();
    std::size_t scan = scanStart(good);
    for (const char* name : {"cut_in_the_scan_then_end_marker", "stray_marker_in_the_scan",
                             "stray_restart_marker", "bytes_after_the_last_block"}) {
        SCOPED_TRACE(name);
        const Damage* damage = nullptr;
        // The damages are found by name, so renaming an entry in the table stops the test at the
        // assertion below.
        for (const Damage& d : kDamages)
            if (std::string(d.name) == name) damage = &d;
        ASSERT_NE(damage, nullptr);
        RgbaImage image;
        EXPECT_FALSE(decodeJpegEighth(damage->apply(good, scan), JpegEighthOptions{}, image));
        // A refusal must leave the image empty, so that no half-made picture is taken for a
        // result.
        EXPECT_EQ(image.width, 0);
    }
}

TEST(JpegEighthImport, LargeFileThroughThePictureDecoderMatchesLibjpeg) {
    const std::vector<std::uint8_t>& file = largeFile();
    Reference ref = reference(file);
    ASSERT_EQ(ref.result, "OK");
    for (int threads : {0, 1, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        DecodeLimits limits;
        limits.threads = threads;
        RgbaImage decoded;
        int width = 0;
        int height = 0;
        ASSERT_EQ(decodePicture(file, limits, decoded, width, height), "OK");
        // The reported size is that of the file, not of the 300 x 256 pixels decoded from it.
        EXPECT_EQ(width, 2400);
        EXPECT_EQ(height, 2048);
        EXPECT_EQ(firstDifference(decoded, ref.image), "");
    }
}

}  // namespace
}  // namespace mv::test
