// Peak memory of morvane-convert on pictures that are small files but huge pictures
// (bombs) and on large valid ones: whole processes, waited for with wait4, whose
// ru_maxrss is the row's figure. The files are written here through the libraries
// themselves: 7071x7071 PNGs (one plain, one interlaced) and TIFFs (strips, one strip, tiles)
// of one colour, a GIF of a 7071x7071 screen and of a 65535x65535 one with a 1x1 frame, BMP and
// PNM headers claiming 20000x20000 over a few bytes (each depth the BMP library path takes,
// and run-length), valid 20000x20000 1-bit BMP and PBM, 8000x8000 PNGs (a gradient, and noise
// of 190 MB), and a batch of fifteen bombs on one job a core. The phone formats: headers
// claiming 65535x65535 (WebP, JPEG XL, HEIC, AVIF), 4032x3024 photos in each, 8000x8000 lossy
// WebP and JPEG XL and the largest lossy WebP (16383x16383).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

// A fresh folder under /tmp, removed at the end; or MV_BOMB_FOLDER, kept, so that the files
// can be measured by hand (/usr/bin/time -v morvane-convert ...).
struct Folder {
    std::string path;
    bool kept = false;
    Folder() {
        if (const char* given = std::getenv("MV_BOMB_FOLDER"); given && *given) {
            path = std::string(given) + "/";
            kept = true;
            std::filesystem::create_directories(path);
            return;
        }
        char pattern[] = "/tmp/mv-bomb-bench-XXXXXX";
        path = std::string(::mkdtemp(pattern)) + "/";
    }
    ~Folder() {
        if (kept) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& folder() {
    static const Folder made;
    return made.path;
}

// A GIF screen of width x height and one red pixel in its corner.
void writeGifBomb(const std::string& path, unsigned width, unsigned height) {
    auto lo = [](unsigned v) { return static_cast<unsigned char>(v & 0xFF); };
    auto hi = [](unsigned v) { return static_cast<unsigned char>(v >> 8); };
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a', lo(width), hi(width), lo(height), hi(height), 0x80, 0,
        0,   255, 0,   0,   0,   0,   255,       0x2C,      0,          0,          0,    0,
        1,   0,   1,   0,   0,   2,   2,         0x44,      0x01,       0,          0x3B};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Row y of a picture of `width` RGB pixels: one gray, a red-to-navy gradient, or noise.
enum class Fill { gray, gradient, noise };
void fillRow(std::vector<unsigned char>& row, int width, int y, int height, Fill fill,
             std::uint32_t& seed) {
    for (int x = 0; x < width; ++x) {
        unsigned char* p = &row[static_cast<std::size_t>(x) * 3];
        if (fill == Fill::gray) {
            p[0] = p[1] = p[2] = 0x80;
        } else if (fill == Fill::gradient) {
            p[0] = static_cast<unsigned char>(255 - 255 * y / height);
            p[1] = 0;
            p[2] = static_cast<unsigned char>(128 * y / height);
        } else {
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1664525u + 1013904223u;
                p[k] = static_cast<unsigned char>(seed >> 24);
            }
        }
    }
}

void writePng(const std::string& path, int size, Fill fill, bool interlaced, int level) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return;
    }
    png_init_io(png, file);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                 PNG_COLOR_TYPE_RGB, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    std::vector<unsigned char> row(static_cast<std::size_t>(size) * 3);
    std::uint32_t seed = 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < size; ++y) {
            fillRow(row, size, y, size, fill, seed);
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// One gray, deflated: strips of 16 rows, one strip, or tiles of 256 x 256.
enum class TiffLayout { strips, oneStrip, tiles };
void writeTiff(const std::string& path, int size, TiffLayout layout) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(size));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(size));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 9);
    if (layout == TiffLayout::tiles) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 256u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 256u);
        std::vector<unsigned char> tile(256 * 256 * 3, 0x80);
        for (int ty = 0; ty < size; ty += 256)
            for (int tx = 0; tx < size; tx += 256)
                TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                              static_cast<std::uint32_t>(ty), 0, 0);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     static_cast<std::uint32_t>(layout == TiffLayout::oneStrip ? size : 16));
        std::vector<unsigned char> row(static_cast<std::size_t>(size) * 3, 0x80);
        for (int y = 0; y < size; ++y)
            TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
}

void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// A BMP of width x height at `bits` (compression 1: run-length), with a gray colour table
// where it has one, and then `pixels` bytes: a bomb when they are far fewer than it claims.
void writeBmp(const std::string& path, int width, int height, int bits, int compression,
              std::uint64_t pixels, unsigned char fill) {
    const std::size_t colours = bits <= 8 ? std::size_t{1} << bits : 0;
    std::vector<unsigned char> head(54 + 4 * colours, 0);
    head[0] = 'B', head[1] = 'M';
    put32(head, 10, static_cast<std::uint32_t>(head.size()));
    put32(head, 14, 40);
    put32(head, 18, static_cast<std::uint32_t>(width));
    put32(head, 22, static_cast<std::uint32_t>(height));
    head[26] = 1, head[28] = static_cast<unsigned char>(bits);
    put32(head, 30, static_cast<std::uint32_t>(compression));
    put32(head, 46, static_cast<std::uint32_t>(colours));
    for (std::size_t i = 0; i < colours; ++i)
        for (int k = 0; k < 3; ++k)
            head[54 + 4 * i + static_cast<std::size_t>(k)] =
                static_cast<unsigned char>(i * 255 / (colours - 1));
    put32(head, 2,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(head.size() + pixels, 0xFFFFFFFF)));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    std::vector<unsigned char> block(1 << 20, fill);
    for (std::uint64_t left = pixels; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// A PNM header of width x height (kind 4: bits, 5: bytes), then `pixels` bytes.
void writePnm(const std::string& path, int kind, int width, int height, std::uint64_t pixels) {
    std::ofstream out(path, std::ios::binary);
    out << 'P' << kind << '\n' << width << ' ' << height << '\n' << (kind == 4 ? "" : "255\n");
    std::vector<char> block(1 << 20, 0x55);
    for (std::uint64_t left = pixels; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

using Bytes = std::vector<std::uint8_t>;

void save(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Smooth waves and gradients, RGB: a photograph's size when compressed, quick to make.
Bytes photoPixels(int width, int height) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
            p[1] = static_cast<std::uint8_t>(x * 255 / width);
            p[2] = static_cast<std::uint8_t>(y * 255 / height);
        }
    return rgb;
}

heif_error appendHeif(heif_context*, const void* data, size_t size, void* to) {
    auto* out = static_cast<Bytes*>(to);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

Bytes heifPhoto(heif_compression_format format, int width, int height) {
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const Bytes rgb = photoPixels(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * stride,
                    &rgb[static_cast<std::size_t>(y) * width * 3],
                    static_cast<std::size_t>(width) * 3);
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, format, &encoder);
    heif_encoder_set_lossy_quality(encoder, 50);
    if (format == heif_compression_AV1) heif_encoder_set_parameter(encoder, "speed", "9");
    heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    Bytes out;
    heif_writer writer{1, appendHeif};
    heif_context_write(context, &writer, &out);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(context);
    return out;
}

// The HEIF file with its picture's size (ispe) said to be width x height.
Bytes heifClaiming(Bytes file, std::uint32_t width, std::uint32_t height) {
    const std::string tag = "ispe";
    auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    if (at == file.end() || file.end() - at < 16) return file;
    std::uint8_t* size = &*at + 8;
    for (int i = 0; i < 4; ++i) {
        size[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        size[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return file;
}

Bytes jxlPhoto(int width, int height) {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(width);
    info.ysize = static_cast<std::uint32_t>(height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_original_profile = JXL_FALSE;
    JxlEncoderSetBasicInfo(encoder, &info);
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    JxlEncoderSetColorEncoding(encoder, &srgb);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const Bytes rgb = photoPixels(width, height);
    JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size());
    JxlEncoderCloseInput(encoder);
    Bytes out(1 << 20);
    std::uint8_t* next = out.data();
    std::size_t left = out.size();
    while (JxlEncoderProcessOutput(encoder, &next, &left) == JXL_ENC_NEED_MORE_OUTPUT) {
        const auto used = static_cast<std::size_t>(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        left = out.size() - used;
    }
    out.resize(static_cast<std::size_t>(next - out.data()));
    JxlEncoderDestroy(encoder);
    return out;
}

// A JPEG XL codestream whose header claims width x height (over 8192, under 262145 each)
// and holds nothing more.
Bytes jxlClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes out{0xFF, 0x0A};
    int used = 8;
    auto bits = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used == 8) out.push_back(0), used = 0;
            out.back() = static_cast<std::uint8_t>(out.back() | ((value >> i) & 1) << used++);
        }
    };
    bits(0, 1);
    bits(2, 2);
    bits(height - 1, 18);
    bits(0, 3);
    bits(2, 2);
    bits(width - 1, 18);
    bits(1, 1);
    out.resize(out.size() + 16, 0);
    return out;
}

Bytes webpPhoto(int width, int height) {
    const Bytes rgb = photoPixels(width, height);
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 50, &encoded);
    Bytes out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

// The largest lossy WebP, a gray gradient top to bottom (about 550 KB), written from
// YUV planes (400 MB for the encoder, in the child that writes it).
Bytes largestWebp() {
    WebPConfig config;
    WebPConfigInit(&config);
    config.quality = 50;
    config.method = 0;
    // Else the first partition overflows at this size.
    config.segments = 1;
    config.partition_limit = 100;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = picture.height = 16383;
    if (!WebPPictureAlloc(&picture)) return {};
    for (int y = 0; y < picture.height; ++y)
        std::memset(picture.y + static_cast<std::size_t>(y) * picture.y_stride,
                    16 + y * 219 / picture.height, static_cast<std::size_t>(picture.width));
    for (int y = 0; y < (picture.height + 1) / 2; ++y) {
        std::memset(picture.u + static_cast<std::size_t>(y) * picture.uv_stride, 128,
                    static_cast<std::size_t>(picture.uv_stride));
        std::memset(picture.v + static_cast<std::size_t>(y) * picture.uv_stride, 128,
                    static_cast<std::size_t>(picture.uv_stride));
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    Bytes out;
    if (WebPEncode(&config, &picture)) out.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return out;
}

// An animation canvas of width x height with two frames of one pixel.
Bytes webpCanvas(int width, int height) {
    const std::uint8_t pixel[4] = {90, 90, 90, 255};
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeRGBA(pixel, 1, 1, 4, 80, &encoded);
    WebPMux* mux = WebPMuxNew();
    WebPMuxFrameInfo frame{};
    frame.bitstream = {encoded, size};
    frame.id = WEBP_CHUNK_ANMF;
    frame.duration = 100;
    WebPMuxPushFrame(mux, &frame, 1);
    WebPMuxPushFrame(mux, &frame, 1);
    WebPMuxSetCanvasSize(mux, width, height);
    const WebPMuxAnimParams params{0xFFFFFFFF, 0};
    WebPMuxSetAnimationParams(mux, &params);
    WebPData assembled{};
    WebPMuxAssemble(mux, &assembled);
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(encoded);
    return out;
}

// The phone formats' files, written through their libraries.
void writePhoneFormat(const std::string& name, const std::string& path) {
    if (name == "bomb.webp") save(path, webpCanvas(65535, 65535));
    if (name == "bomb.jxl") save(path, jxlClaiming(65535, 65535));
    if (name == "bomb.heic")
        save(path, heifClaiming(heifPhoto(heif_compression_HEVC, 64, 64), 65535, 65535));
    if (name == "bomb.avif")
        save(path, heifClaiming(heifPhoto(heif_compression_AV1, 64, 64), 65535, 65535));
    if (name == "photo.heic") save(path, heifPhoto(heif_compression_HEVC, 4032, 3024));
    if (name == "photo.avif") save(path, heifPhoto(heif_compression_AV1, 4032, 3024));
    if (name == "photo.jxl") save(path, jxlPhoto(4032, 3024));
    if (name == "photo.webp") save(path, webpPhoto(4032, 3024));
    if (name == "p8000.webp") save(path, webpPhoto(8000, 8000));
    if (name == "p8000.jxl") save(path, jxlPhoto(8000, 8000));
    if (name == "p16383.webp") save(path, largestWebp());
}

// Made once under `name`; its path.
std::string picture(const std::string& name) {
    static std::mutex making;
    static std::map<std::string, bool> made;
    std::lock_guard<std::mutex> lock(making);
    const std::string path = folder() + name;
    if (made[name]) return path;
    made[name] = true;
    if (name == "bomb.png") {
        writePng(path, 7071, Fill::gray, false, 9);
    } else if (name == "bomb-interlaced.png") {
        writePng(path, 7071, Fill::gray, true, 9);
    } else if (name == "bomb.tif") {
        writeTiff(path, 7071, TiffLayout::strips);
    } else if (name == "bomb-one-strip.tif") {
        writeTiff(path, 7071, TiffLayout::oneStrip);
    } else if (name == "bomb-tiles.tif") {
        writeTiff(path, 7071, TiffLayout::tiles);
    } else if (name == "bomb.gif") {
        writeGifBomb(path, 7071, 7071);
    } else if (name == "bomb-65535.gif") {
        writeGifBomb(path, 65535, 65535);
    } else if (name == "bomb.pgm") {
        writePnm(path, 5, 20000, 20000, 16);
    } else if (name == "p20000.pbm") {
        writePnm(path, 4, 20000, 20000, std::uint64_t{2500} * 20000);
    } else if (name.rfind("bomb-", 0) == 0 && name.size() > 8 &&
               name.compare(name.size() - 4, 4, ".bmp") == 0) {
        // bomb-<bits>.bmp, bomb-rle8.bmp: a 20000x20000 header over 16 bytes.
        const std::string kind = name.substr(5, name.size() - 9);
        if (kind == "rle8")
            writeBmp(path, 20000, 20000, 8, 1, 16, 0);  // end-of-line codes
        else
            writeBmp(path, 20000, 20000, std::stoi(kind), 0, 16, 0x5A);
    } else if (name == "b20000-1.bmp") {
        writeBmp(path, 20000, 20000, 1, 0, std::uint64_t{2500} * 20000, 0x5A);
    } else if (name == "p8000.png") {
        writePng(path, 8000, Fill::gradient, false, 6);
    } else if (name == "noise8000.png") {
        // About 190 MB: what a file costs when it is read whole.
        writePng(path, 8000, Fill::noise, false, 1);
    } else if (const pid_t pid = ::fork(); pid == 0) {
        // Written in a child: the encoders' memory would otherwise count in every process
        // spawned after (the peak a process reports includes its parent's before exec).
        writePhoneFormat(name, path);
        ::_exit(0);
    } else if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return path;
}

long peakKilobytes(const std::vector<std::string>& args, bool& ok) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ok = false;
    if (failed) return 0;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return usage.ru_maxrss;
}

// A refused picture's run is measured as well; `refused` says it is to be refused (a claim
// over the streamed limit, a header with no pixels after it).
void timeProcess(benchmark::State& state, const std::vector<std::string>& args,
                 bool refused = false) {
    long peak = 0;
    for (auto _ : state) {
        bool ok = false;
        peak = std::max(peak, peakKilobytes(args, ok));
        if (ok == refused) {
            state.SkipWithError(((refused ? "loads: " : "fails: ") + args.back()).c_str());
            return;
        }
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

void one(benchmark::State& state, const std::string& name, bool refused = false) {
    timeProcess(state,
                {MV_CONVERT_BINARY, "-q", picture(name), "-p", "3", "-o",
                 folder() + "out-" + name + ".bin"},
                refused);
}

void BM_Bomb_Png7071(benchmark::State& state) {
    one(state, "bomb.png");
}
// Read in bands of rows within the whole-picture limit, the file decoded again for each.
void BM_Bomb_PngInterlaced7071(benchmark::State& state) {
    one(state, "bomb-interlaced.png");
}
void BM_Bomb_Tiff7071(benchmark::State& state) {
    one(state, "bomb.tif");
}
void BM_Bomb_TiffOneStrip7071(benchmark::State& state) {
    one(state, "bomb-one-strip.tif");
}
void BM_Bomb_TiffTiles7071(benchmark::State& state) {
    one(state, "bomb-tiles.tif");
}
void BM_Bomb_GifScreen7071Frame1x1(benchmark::State& state) {
    one(state, "bomb.gif");
}
// Over the streamed limit: refused by its header.
void BM_Bomb_GifScreen65535Frame1x1(benchmark::State& state) {
    one(state, "bomb-65535.gif", true);
}
// A header and 16 bytes: cut short after the first row.
void BM_Bomb_Pgm20000(benchmark::State& state) {
    one(state, "bomb.pgm", true);
}
void BM_Pbm20000x20000(benchmark::State& state) {
    one(state, "p20000.pbm");
}
// A 20000x20000 header over 16 bytes of pixels: a cut file, whose missing pixels read as
// colour 0, read from its end.
void BM_Bomb_Bmp20000(benchmark::State& state, const std::string& kind) {
    one(state, "bomb-" + kind + ".bmp");
}
BENCHMARK_CAPTURE(BM_Bomb_Bmp20000, 1bit, std::string("1"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Bomb_Bmp20000, 4bit, std::string("4"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Bomb_Bmp20000, 8bit, std::string("8"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Bomb_Bmp20000, 16bit, std::string("16"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Bomb_Bmp20000, 24bit, std::string("24"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Bomb_Bmp20000, 32bit, std::string("32"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Bomb_Bmp20000, rle8, std::string("rle8"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
void BM_Bmp20000x20000OneBit(benchmark::State& state) {
    one(state, "b20000-1.bmp");
}
void BM_Png8000x8000(benchmark::State& state) {
    one(state, "p8000.png");
}
void BM_PngNoise8000x8000(benchmark::State& state) {
    one(state, "noise8000.png");
}
// Three each of five bombs in one -d batch, on the default one job a core.
void BM_Bomb_Batch15(benchmark::State& state) {
    const std::string batch = folder() + "batch/";
    std::filesystem::create_directories(batch);
    std::vector<std::string> args = {MV_CONVERT_BINARY,      "-q",       "-d",
                                     folder() + "batch-out", "--format", "bin"};
    for (int i = 0; i < 3; ++i) {
        for (const char* name :
             {"bomb.png", "bomb.tif", "bomb.gif", "bomb-one-strip.tif", "bomb-24.bmp"}) {
            // Stems of their own: the outputs are named after them.
            const std::string copy = batch + std::to_string(i) + "-" +
                                     std::filesystem::path(name).extension().string().substr(1) +
                                     "-" + name;
            if (!std::filesystem::exists(copy)) std::filesystem::copy_file(picture(name), copy);
            args.push_back(copy);
        }
    }
    timeProcess(state, args);
}

// Headers claiming 65535x65535, refused from the header.
void BM_Bomb_Webp65535(benchmark::State& state) {
    one(state, "bomb.webp", true);
}
void BM_Bomb_Jxl65535(benchmark::State& state) {
    one(state, "bomb.jxl", true);
}
void BM_Bomb_Heic65535(benchmark::State& state) {
    one(state, "bomb.heic", true);
}
void BM_Bomb_Avif65535(benchmark::State& state) {
    one(state, "bomb.avif", true);
}
void BM_Heic4032x3024(benchmark::State& state) {
    one(state, "photo.heic");
}
void BM_Avif4032x3024(benchmark::State& state) {
    one(state, "photo.avif");
}
void BM_Jxl4032x3024(benchmark::State& state) {
    one(state, "photo.jxl");
}
void BM_Webp4032x3024(benchmark::State& state) {
    one(state, "photo.webp");
}
void BM_Webp8000x8000(benchmark::State& state) {
    one(state, "p8000.webp");
}
void BM_Webp16383x16383(benchmark::State& state) {
    one(state, "p16383.webp");
}
// Over the whole-picture limit, which libjxl's decode needs: refused, naming the size.
void BM_Jxl8000x8000Refused(benchmark::State& state) {
    one(state, "p8000.jxl", true);
}

BENCHMARK(BM_Bomb_Png7071)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Bomb_PngInterlaced7071)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Bomb_Tiff7071)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Bomb_TiffOneStrip7071)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Bomb_TiffTiles7071)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Bomb_GifScreen7071Frame1x1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Bomb_GifScreen65535Frame1x1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Bomb_Pgm20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Pbm20000x20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Bmp20000x20000OneBit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Png8000x8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PngNoise8000x8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Bomb_Batch15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Bomb_Webp65535)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Bomb_Jxl65535)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Bomb_Heic65535)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Bomb_Avif65535)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Heic4032x3024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Avif4032x3024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Jxl4032x3024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Webp4032x3024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Webp8000x8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Webp16383x16383)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Jxl8000x8000Refused)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
