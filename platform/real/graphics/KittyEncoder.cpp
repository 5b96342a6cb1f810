// Kitty graphics: the frame enlarged by whole pixels (the terminal would
// smooth a picture it scales itself), as a palette PNG (f=100) where the PNG
// module loads, else as RGB deflated with zlib, which the protocol takes as o=z. Rows are built and
// deflated one at a time, so memory does not grow with the enlargement; the repeated rows deflate
// to little.
#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

#include "import/PictureCodecs.h"
#include "platform/real/graphics/GraphicsEncode.h"

namespace mv::real {
namespace {

// Being a multiple of 4, it splits the text between whole base64 groups.
constexpr std::size_t kChunk = 4096;  // base64 bytes per command, as the protocol allows

// Appends to `out`, growing it once by 4 characters for every 3 bytes begun: 4 bytes take (4 + 2)
// / 3 * 4 = 8 characters.
void appendBase64(std::string& out, const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = out.size();
    out.resize(at + (size + 2) / 3 * 4);
    char* p = out.data() + at;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 |
                          static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
        *p++ = kDigits[v >> 18];
        *p++ = kDigits[v >> 12 & 63];
        *p++ = kDigits[v >> 6 & 63];
        *p++ = kDigits[v & 63];
    }
    // One byte left over gives two digits and "==", two bytes give three digits and "=".
    if (i < size) {
        std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
        if (i + 1 < size) v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        *p++ = kDigits[v >> 18];
        *p++ = kDigits[v >> 12 & 63];
        *p++ = i + 1 < size ? kDigits[v >> 6 & 63] : '=';
        *p++ = '=';
    }
}

// Keeps one deflate stream and its buffers for all frames, so that later frames mostly reuse
// memory. encode tries paletteFrame first and turns to deflateFrame when that returns false;
// either result goes through base64 into the same chunked commands.
class KittyEncoder final : public FrameEncoder {
  public:
    explicit KittyEncoder(const GraphicsLayout& layout) : FrameEncoder(layout) {
        // Level 1 favours speed over size. A failure is only remembered here, because the PNG path
        // does not need this stream.
        started_ = deflateInit(&stream_, 1) == Z_OK;
        ResultText failure;
        const PictureCodecs* codecs = pictureCodecs({}, PictureLibrary::png, failure);
        // A null pointer is what selects the deflate path later, so a missing module is no error
        // and its message is dropped.
        palettePng_ = codecs && layout_.kittyPng ? codecs->palettePng : nullptr;
        row_.resize(static_cast<std::size_t>(layout_.frameWidth * layout_.scale) * 3);
    }
    ~KittyEncoder() override {
        if (started_) deflateEnd(&stream_);
    }
    // zlib's internal state points back to its z_stream, and a copy would also end the same stream
    // twice.
    KittyEncoder(const KittyEncoder&) = delete;
    KittyEncoder& operator=(const KittyEncoder&) = delete;

    ResultText encode(const Frame& frame, const Palette& dac, const TextCells&,
                      std::string& out) override {
        const int k = layout_.scale;
        base64_.clear();
        out = cursorTo(layout_.row, layout_.column);
        // One image (id 1) replaced in place on every frame; no replies, cursor kept.
        out += "\x1b_Ga=T,i=1,p=1,q=2,C=1,s=" + std::to_string(layout_.frameWidth * k) +
               ",v=" + std::to_string(layout_.frameHeight * k) + ",";
        if (paletteFrame(frame, dac)) {
            // A palette PNG is a sixth of the deflated RGB: the frame holds few colours.
            appendBase64(base64_, png_.data(), png_.size());
            out += "f=100";
        } else {
            // `out` already holds the start of a command here, which is why a caller must discard
            // it after an error.
            if (!started_) return "zlib could not start";
            if (ResultText error = deflateFrame(frame, dac); !error.empty()) return error;
            appendBase64(base64_, packed_.data(), packedSize_);
            out += "f=24,o=z";
        }
        // The first chunk continues the key list above, hence its comma; later ones carry only m,
        // which is 1 while more follows. 10000 base64 bytes go out as 4096, 4096 and 1808, marked
        // 1, 1 and 0.
        for (std::size_t at = 0; at < base64_.size(); at += kChunk) {
            const bool last = at + kChunk >= base64_.size();
            if (at > 0) out += "\x1b_G";
            out += last ? (at > 0 ? "m=0;" : ",m=0;") : (at > 0 ? "m=1;" : ",m=1;");
            out.append(base64_, at, kChunk);
            out += "\x1b\\";
        }
        return {};
    }

  private:
    // The frame as a PNG of the colours it shows; false when libpng is not at hand.
    bool paletteFrame(const Frame& frame, const Palette& dac) {
        if (!palettePng_) return false;
        // Maps a frame index to its palette entry, -1 until the index is first seen. Each of the
        // 256 indices adds at most one entry, so paletteRgb_ cannot overflow and an entry fits in
        // a byte.
        std::array<int, 256> entryOf{};
        entryOf.fill(-1);
        int colours = 0;
        const auto width = static_cast<std::size_t>(layout_.frameWidth);
        const auto height = static_cast<std::size_t>(layout_.frameHeight);
        indices_.resize(width * height);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                // The stride is the full frame's width even when the layout draws a narrower part;
                // indices_ is packed to the drawn width.
                const std::uint8_t index = frame[y * kFrameWidth + x];
                if (entryOf[index] < 0) {
                    const std::uint8_t rgb[3] = {dacTo8(dac[index * 3u]),
                                                 dacTo8(dac[index * 3u + 1]),
                                                 dacTo8(dac[index * 3u + 2])};
                    // Indices that show the same colour share an entry: if 0 and 16 are both
                    // black, both map to the entry made for the first one met. The search runs
                    // once per index, not per pixel.
                    int e = 0;
                    while (e < colours && std::memcmp(&paletteRgb_[e * 3u], rgb, 3) != 0) ++e;
                    if (e == colours) std::memcpy(&paletteRgb_[colours++ * 3u], rgb, 3);
                    entryOf[index] = e;
                }
                indices_[y * width + x] = static_cast<std::uint8_t>(entryOf[index]);
            }
        }
        // A false from the module also sends encode on to deflating the frame.
        return palettePng_(indices_.data(), layout_.frameWidth, layout_.frameWidth,
                           layout_.frameHeight, layout_.scale, paletteRgb_.data(), colours, png_);
    }

    ResultText deflateFrame(const Frame& frame, const Palette& dac) {
        std::array<std::array<std::uint8_t, 3>, 256> rgb{};
        for (std::size_t i = 0; i < 256; ++i)
            rgb[i] = {dacTo8(dac[i * 3]), dacTo8(dac[i * 3 + 1]), dacTo8(dac[i * 3 + 2])};
        // Starts a fresh zlib stream for each frame, since each image must inflate on its own,
        // while keeping the memory deflateInit allocated.
        if (deflateReset(&stream_) != Z_OK) return "zlib could not start the frame";
        packedSize_ = 0;
        // feed makes room by doubling, which would never get anywhere from a size of 0.
        if (packed_.empty()) packed_.resize(64 * 1024);
        const std::size_t k = static_cast<std::size_t>(layout_.scale);
        const auto width = static_cast<std::size_t>(layout_.frameWidth);
        const auto height = static_cast<std::size_t>(layout_.frameHeight);
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* source = &frame[y * kFrameWidth];
            std::uint8_t* p = row_.data();
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* c = rgb[source[x]].data();
                for (std::size_t copy = 0; copy < k; ++copy, p += 3) std::memcpy(p, c, 3);
            }
            // Feeding the same row k times enlarges the picture downwards: at scale 3 a 320x200
            // frame sends 2880-byte rows 600 times.
            for (std::size_t copy = 0; copy < k; ++copy)
                if (ResultText error = feed(row_.data(), row_.size(), Z_NO_FLUSH); !error.empty())
                    return error;
        }
        // Writes out what zlib still holds back; without it the stream would lack its end.
        return feed(nullptr, 0, Z_FINISH);
    }

    // Passes `data` through deflate and appends the result to packed_, returning once the input is
    // used up or, with Z_FINISH, once the stream has ended.
    ResultText feed(const std::uint8_t* data, std::size_t size, int flush) {
        // zlib's field is not const by default, but deflate only reads the input.
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        for (;;) {
            if (packedSize_ == packed_.size()) packed_.resize(packed_.size() * 2);
            // Set anew on each round, because the resize may have moved the buffer.
            stream_.next_out = packed_.data() + packedSize_;
            stream_.avail_out = static_cast<uInt>(packed_.size() - packedSize_);
            int result = deflate(&stream_, flush);
            packedSize_ = packed_.size() - stream_.avail_out;
            if (result == Z_STREAM_END) return {};
            // Z_BUF_ERROR only means that no progress was possible this time, so the loop goes on
            // and grows the buffer if it is full.
            if (result != Z_OK && result != Z_BUF_ERROR) return "zlib could not deflate the frame";
            // A full output buffer may hide pending output, so having no input left is not enough
            // to stop.
            if (stream_.avail_in == 0 && stream_.avail_out > 0 && flush == Z_NO_FLUSH) return {};
        }
    }

    z_stream stream_{};
    bool started_ = false;
    std::vector<std::uint8_t> row_;     // one enlarged row, RGB
    std::vector<std::uint8_t> packed_;  // the deflated frame so far
    // The bytes of packed_ that belong to this frame; the vector itself never shrinks, and what
    // lies beyond may be left from earlier frames.
    std::size_t packedSize_ = 0;
    std::string base64_;
    decltype(PictureCodecs::palettePng) palettePng_ = nullptr;
    std::vector<std::uint8_t> indices_;  // the frame's pixels as palette entries
    std::array<std::uint8_t, 256 * 3> paletteRgb_{};
    std::vector<std::uint8_t> png_;
};

}  // namespace

std::unique_ptr<FrameEncoder> makeKittyEncoder(const GraphicsLayout& layout) {
    return std::make_unique<KittyEncoder>(layout);
}

}  // namespace mv::real
