// At 1/8 libjpeg keeps one value a block (two by two for 4:2:0 chroma), yet its
// one-thread Huffman decoding of the whole scan costs most of a load. This reads
// the scan itself, in pieces at once, and makes libjpeg's pixels from what it keeps.
//
// Pieces after the first start from a guess (first block of an MCU, at a byte) and
// note every block start they reach. The exact pass then walks the pieces in order
// from the true state and, once it reaches a noted (bit, block-in-MCU) state, takes
// the guessed decode from there on: decoding is deterministic, so the result is the
// one-thread decode's whatever the guesses were.
#include "import/libraries/JpegDcDecode.h"

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace mv {
namespace {

constexpr int kLook = 11;              // bits of a table lookup
constexpr int kKeptCoefficients = 25;  // rows and columns 0,1,3,5,7: what the 2x2 IDCT reads
constexpr int kMostBlocksInMcu = 6;

// libjpeg's zigzag order with its 16 guard entries for runs past the end.
constexpr std::array<std::uint8_t, 80> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

constexpr int keptSlotOf(int natural) {
    constexpr int slot[8] = {0, 1, -1, 2, -1, 3, -1, 4};
    int row = slot[natural / 8];
    int col = slot[natural % 8];
    return row < 0 || col < 0 ? -1 : row * 5 + col;
}

// The kept slot for zigzag position k (-1: not read by the 2x2 IDCT).
constexpr std::array<std::int8_t, 80> kKeptSlot = [] {
    std::array<std::int8_t, 80> slots{};
    for (int k = 0; k < 80; ++k) slots[k] = static_cast<std::int8_t>(keptSlotOf(kNaturalOrder[k]));
    return slots;
}();

struct HuffTable {
    std::array<std::uint16_t, 1 << kLook> fast{};  // length << 8 | symbol; 0: longer or no code
    std::array<std::uint16_t, 1 << kLook> skip{};  // AC: bits with the value << 8 | k advance
    std::array<std::int32_t, 18> maxCode{};
    std::array<std::int32_t, 18> valOffset{};
    std::array<std::uint8_t, 256> values{};
};

// libjpeg's checks of jpeg_make_d_derived_tbl, so that a table it refuses is left to it.
bool buildTable(const JHUFF_TBL* source, bool dc, HuffTable& t) {
    if (!source) return false;
    std::array<std::uint8_t, 257> sizes{};
    std::array<std::uint32_t, 257> codes{};
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        int count = source->bits[l];
        if (p + count > 256) return false;
        while (count--) sizes[p++] = static_cast<std::uint8_t>(l);
    }
    sizes[p] = 0;
    int symbols = p;
    std::uint32_t code = 0;
    int si = sizes[0];
    p = 0;
    while (sizes[p]) {
        while (sizes[p] == si) codes[p++] = code++;
        if (code >= (1u << si)) return false;
        code <<= 1;
        ++si;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (source->bits[l]) {
            t.valOffset[l] = p - static_cast<std::int32_t>(codes[p]);
            p += source->bits[l];
            t.maxCode[l] = static_cast<std::int32_t>(codes[p - 1]);
        } else {
            t.maxCode[l] = -1;
        }
    }
    t.maxCode[17] = 0xFFFFF;
    for (int i = 0; i < 256; ++i) t.values[i] = source->huffval[i];
    for (int i = 0; i < symbols; ++i)
        if (dc && source->huffval[i] > 15) return false;
    for (int i = 0; i < symbols; ++i) {
        int length = sizes[i];
        if (length > kLook) break;
        unsigned symbol = source->huffval[i];
        unsigned first = codes[i] << (kLook - length);
        unsigned run = symbol >> 4;
        unsigned size = symbol & 15;
        std::uint16_t skip = 0;
        if (size) {
            skip = static_cast<std::uint16_t>((length + size) << 8 | (run + 1));
        } else {
            skip = static_cast<std::uint16_t>(length << 8 | (run == 15 ? 16 : 64));
        }
        for (unsigned j = 0; j < (1u << (kLook - length)); ++j) {
            t.fast[first + j] = static_cast<std::uint16_t>(length << 8 | symbol);
            t.skip[first + j] = skip;
        }
    }
    return true;
}

// 57 or more bits from bit `pos`, at the top.
inline std::uint64_t peek(const std::uint8_t* data, std::uint64_t pos) {
    std::uint64_t v;
    std::memcpy(&v, data + (pos >> 3), 8);
    return __builtin_bswap64(v) << (pos & 7);
}

inline int extend(std::uint32_t bits, int size) {
    return bits < (1u << (size - 1)) ? static_cast<int>(bits) + static_cast<int>(~0u << size) + 1
                                     : static_cast<int>(bits);
}

// The symbol at the top of `v`; false for a code no table entry has.
inline bool symbolAt(const HuffTable& t, std::uint64_t v, int& length, int& symbol) {
    std::uint16_t e = t.fast[v >> (64 - kLook)];
    if (e) {
        length = e >> 8;
        symbol = e & 0xFF;
        return true;
    }
    for (int l = kLook + 1; l <= 16; ++l) {
        auto code = static_cast<std::int32_t>(v >> (64 - l));
        if (code <= t.maxCode[l]) {
            length = l;
            symbol = t.values[static_cast<std::size_t>(code + t.valOffset[l]) & 0xFF];
            return true;
        }
    }
    return false;
}

// One block from `pos`: its DC difference, and when `kept` is given the
// coefficients the 2x2 IDCT reads (slot 0 left for the DC). False on a bad code.
inline bool decodeBlock(const std::uint8_t* data, std::uint64_t& pos, const HuffTable& dc,
                        const HuffTable& ac, int& dcDiff, std::int16_t* kept) {
    std::uint64_t v = peek(data, pos);
    int length = 0;
    int symbol = 0;
    if (!symbolAt(dc, v, length, symbol)) return false;
    pos += length;
    dcDiff = 0;
    if (symbol) {
        v <<= length;
        dcDiff = extend(static_cast<std::uint32_t>(v >> (64 - symbol)), symbol);
        pos += symbol;
    }
    // A window of bits read once and used up to 26 bits in: every symbol with its
    // value (31 bits at most) is inside what is left of the 57 the window holds.
    std::uint64_t window = peek(data, pos);
    int used = 0;
    if (kept) {
        std::fill(kept, kept + kKeptCoefficients, 0);
        for (int k = 1; k < 64; ++k) {
            if (used > 26) pos += used, window = peek(data, pos), used = 0;
            v = window << used;
            if (!symbolAt(ac, v, length, symbol)) return false;
            used += length;
            int run = symbol >> 4;
            int size = symbol & 15;
            if (size) {
                k += run;
                v <<= length;
                int value = extend(static_cast<std::uint32_t>(v >> (64 - size)), size);
                used += size;
                if (kKeptSlot[k] >= 0) kept[kKeptSlot[k]] = static_cast<std::int16_t>(value);
            } else {
                if (run != 15) break;
                k += 15;
            }
        }
        pos += used;
        return true;
    }
    for (int k = 1; k < 64;) {
        if (used > 26) pos += used, window = peek(data, pos), used = 0;
        v = window << used;
        std::uint16_t e = ac.skip[v >> (64 - kLook)];
        if (e) {
            used += e >> 8;
            k += e & 0xFF;
            continue;
        }
        if (!symbolAt(ac, v, length, symbol)) return false;
        used += length;
        int run = symbol >> 4;
        int size = symbol & 15;
        if (size) {
            used += size;
            k += run + 1;
        } else {
            if (run != 15) break;
            k += 16;
        }
    }
    pos += used;
    return true;
}

struct BlockKind {
    const HuffTable* dc = nullptr;
    const HuffTable* ac = nullptr;
    int component = 0;  // index in comp_info
    int keptRank = -1;  // which of the MCU's kept blocks, -1 when DC only
};

struct Layout {
    int blocksInMcu = 0;
    std::array<BlockKind, kMostBlocksInMcu> blocks{};
    int keptInMcu = 0;
    long mcus = 0;
    long mcusPerRow = 0;
    long mcuRows = 0;
    unsigned restartInterval = 0;
    std::uint64_t dataBits = 0;  // a block starting past this ran out of data
    // The same tables and keeping for every block: a guess may be out by some blocks.
    bool uniform = false;
};

// Where the decode writes: every block's DC difference, and the kept coefficients.
struct Decoded {
    std::vector<std::int16_t> dcDiff;
    std::vector<std::int16_t> kept;
};

struct State {
    std::uint64_t pos = 0;
    int block = 0;   // within the MCU
    long count = 0;  // blocks decoded so far
};

// Exact decoding from `state` until `count` blocks or a block start at or past `stopBits`.
bool decodeExact(const std::uint8_t* data, const Layout& layout, State& shared, long count,
                 std::uint64_t stopBits, Decoded& out) {
    // A copy of its own: the caller's may sit on a line the other threads read.
    State state = shared;
    bool done = true;
    while (state.count < count && state.pos < stopBits) {
        if (state.pos > layout.dataBits) {
            done = false;
            break;
        }
        const BlockKind& kind = layout.blocks[state.block];
        std::int16_t* kept = nullptr;
        if (kind.keptRank >= 0)
            kept = &out.kept[(static_cast<std::size_t>(state.count / layout.blocksInMcu) *
                                  layout.keptInMcu +
                              kind.keptRank) *
                             kKeptCoefficients];
        int diff = 0;
        if (!decodeBlock(data, state.pos, *kind.dc, *kind.ac, diff, kept)) {
            done = false;
            break;
        }
        out.dcDiff[state.count] = static_cast<std::int16_t>(diff);
        ++state.count;
        if (++state.block == layout.blocksInMcu) state.block = 0;
    }
    shared = state;
    return done;
}

// A guessed decode of one piece: each block's start, place in the MCU and DC
// difference, and its kept coefficients at `keptAt`.
struct Guess {
    std::vector<std::uint32_t> pos;
    std::vector<std::uint8_t> block;
    std::vector<std::int16_t> dcDiff;
    std::vector<std::uint32_t> keptAt;
    std::vector<std::int16_t> kept;
    State exit;  // after the last noted block

    void clear() { pos.clear(), block.clear(), dcDiff.clear(), keptAt.clear(), kept.clear(); }
};

void guessPiece(const std::uint8_t* data, const Layout& layout, std::uint64_t startBits,
                std::uint64_t stopBits, std::uint64_t endBits, Guess& result) {
    // Built apart and moved in at the end: the pieces' Guess objects share cache lines.
    Guess guess;
    std::size_t expected = (stopBits - startBits) / 32;
    guess.pos.reserve(expected), guess.block.reserve(expected), guess.dcDiff.reserve(expected);
    guess.keptAt.reserve(expected);
    bool keepAll = layout.uniform && layout.keptInMcu > 0;
    std::uint64_t start = startBits;
    std::uint64_t work = 0;
    std::uint64_t mostWork = 4 * (stopBits - startBits) + 4096;
    guess.clear();
    State state{start, 0, 0};
    std::array<std::int16_t, kKeptCoefficients> kept{};
    while (state.pos < stopBits && state.pos < endBits) {
        const BlockKind& kind = layout.blocks[state.block];
        bool keep = keepAll || kind.keptRank >= 0;
        std::uint64_t blockStart = state.pos;
        int diff = 0;
        if (!decodeBlock(data, state.pos, *kind.dc, *kind.ac, diff, keep ? kept.data() : nullptr)) {
            // Near the end the bits past the data are zeros, not the file's: stop there.
            if (blockStart + 64 * 32 >= endBits) {
                state.pos = blockStart;
                break;
            }
            work += state.pos - start;
            guess.clear();
            // Guesses from nearby starts fall in step with one another, so they would
            // meet the same bad code again: the next guess starts past it.
            start = blockStart + 1;
            state = State{start, 0, 0};
            if (start >= stopBits || work > mostWork) break;
            continue;
        }
        guess.pos.push_back(static_cast<std::uint32_t>(blockStart));
        guess.block.push_back(static_cast<std::uint8_t>(state.block));
        guess.dcDiff.push_back(static_cast<std::int16_t>(diff));
        if (keep) {
            guess.keptAt.push_back(static_cast<std::uint32_t>(guess.kept.size()));
            guess.kept.insert(guess.kept.end(), kept.begin(), kept.end());
        } else {
            guess.keptAt.push_back(0);
        }
        if (++state.block == layout.blocksInMcu) state.block = 0;
    }
    guess.exit = state;
    result = std::move(guess);
}

// The exact pass over one guessed piece; `stats` counts the blocks it decodes itself.
bool settlePiece(const std::uint8_t* data, const Layout& layout, const Guess& guess, State& state,
                 long count, std::uint64_t stopBits, Decoded& out, long& ownBlocks, bool& adopted) {
    std::size_t j = 0;
    const std::size_t n = guess.pos.size();
    while (state.count < count && state.pos < stopBits) {
        while (j < n && guess.pos[j] < state.pos) ++j;
        if (j < n && guess.pos[j] == state.pos &&
            (guess.block[j] == state.block || layout.uniform)) {
            // From here the guess is the decode; only its count in the MCU may be shifted.
            int shift = (state.block - guess.block[j] + layout.blocksInMcu) % layout.blocksInMcu;
            for (std::size_t i = j; i < n && state.count < count; ++i) {
                int place = (guess.block[i] + shift) % layout.blocksInMcu;
                const BlockKind& kind = layout.blocks[place];
                out.dcDiff[state.count] = guess.dcDiff[i];
                if (kind.keptRank >= 0) {
                    std::size_t at = (static_cast<std::size_t>(state.count / layout.blocksInMcu) *
                                          layout.keptInMcu +
                                      kind.keptRank) *
                                     kKeptCoefficients;
                    std::copy_n(guess.kept.begin() + guess.keptAt[i], kKeptCoefficients,
                                out.kept.begin() + static_cast<std::ptrdiff_t>(at));
                }
                state.pos = i + 1 < n ? guess.pos[i + 1] : guess.exit.pos;
                ++state.count;
                state.block = (place + 1) % layout.blocksInMcu;
            }
            adopted = true;
            j = n;
            continue;
        }
        State before = state;
        if (!decodeExact(data, layout, state, before.count + 1, stopBits, out)) return false;
        ++ownBlocks;
    }
    return true;
}

// libjpeg's tables: the post-IDCT range limit and YCbCr to RGB.
struct Conversion {
    std::array<std::uint8_t, 1024> idctLimit{};
    std::array<int, 256> crR{};
    std::array<int, 256> cbB{};
    std::array<long, 256> crG{};
    std::array<long, 256> cbG{};

    Conversion() {
        for (int i = 0; i < 1024; ++i) {
            // Index i stands for i - 1024 past 512: values wrap as RANGE_MASK makes them.
            int x = i < 512 ? i : i - 1024;
            idctLimit[i] = static_cast<std::uint8_t>(std::clamp(x + 128, 0, 255));
        }
        constexpr long kHalf = 1L << 15;
        auto fix = [](double x) { return static_cast<long>(x * (1L << 16) + 0.5); };
        for (int i = 0, x = -128; i < 256; ++i, ++x) {
            crR[i] = static_cast<int>((fix(1.40200) * x + kHalf) >> 16);
            cbB[i] = static_cast<int>((fix(1.77200) * x + kHalf) >> 16);
            crG[i] = -fix(0.71414) * x;
            cbG[i] = -fix(0.34414) * x + kHalf;
        }
    }
};

inline std::uint8_t clampSample(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// libjpeg's jpeg_idct_2x2 on the kept coefficients (DC in slot 0), quant in natural order.
void idct2x2(const std::int16_t* kept, const std::int16_t* quant, const Conversion& c,
             std::uint8_t out[4]) {
    constexpr long k0720 = 5906;
    constexpr long k0850 = 6967;
    constexpr long k1272 = 10426;
    constexpr long k3624 = 29692;
    constexpr int kColumns[5] = {0, 1, 3, 5, 7};
    long work[2][8] = {};
    for (int ci = 0; ci < 5; ++ci) {
        int col = kColumns[ci];
        auto coef = [&](int rowSlot, int row) {
            return static_cast<long>(kept[rowSlot * 5 + ci]) * quant[row * 8 + col];
        };
        long tmp10 = coef(0, 0) << 15;
        long tmp0 =
            coef(4, 7) * -k0720 + coef(3, 5) * k0850 + coef(2, 3) * -k1272 + coef(1, 1) * k3624;
        work[0][col] = static_cast<int>((tmp10 + tmp0 + (1L << 12)) >> 13);
        work[1][col] = static_cast<int>((tmp10 - tmp0 + (1L << 12)) >> 13);
    }
    for (int r = 0; r < 2; ++r) {
        const long* w = work[r];
        long tmp10 = w[0] << 15;
        long tmp0 = w[7] * -k0720 + w[5] * k0850 + w[3] * -k1272 + w[1] * k3624;
        out[r * 2] = c.idctLimit[static_cast<int>((tmp10 + tmp0 + (1L << 19)) >> 20) & 1023];
        out[r * 2 + 1] = c.idctLimit[static_cast<int>((tmp10 - tmp0 + (1L << 19)) >> 20) & 1023];
    }
}

struct Component {
    int h = 1;
    int v = 1;
    std::array<std::int16_t, 64> quant{};  // as libjpeg's ISLOW multipliers (short)
    int rasterIndex = 0;
};

// Runs work(0..n-1) on up to n threads, the first on the caller's.
template <typename Work>
void runPieces(int n, Work work) {
    std::vector<std::thread> pool;
    for (int i = 1; i < n; ++i) pool.emplace_back(work, i);
    work(0);
    for (std::thread& t : pool) t.join();
}

// Sums the DC differences and makes the RGBA picture as libjpeg does.
void makePixels(const jpeg_decompress_struct& cinfo, const Layout& layout,
                const std::array<Component, 3>& comps, Decoded& d, int threads, RgbaImage& out) {
    const Conversion c;
    const int outWidth = static_cast<int>((cinfo.image_width + 7) / 8);
    const int outHeight = static_cast<int>((cinfo.image_height + 7) / 8);
    const int components = cinfo.num_components;
    const int maxH = components == 1 ? 1 : comps[0].h;
    const int maxV = components == 1 ? 1 : comps[0].v;
    // One sample plane a component: luma one a block, chroma one or two by two a block.
    std::array<std::vector<std::uint8_t>, 3> planes;
    std::array<long, 3> planeWidth{};
    for (int ci = 0; ci < components; ++ci) {
        bool twoByTwo = ci > 0 && maxH == 2 && maxV == 2;
        int h = ci == 0 ? maxH : 1;
        int v = ci == 0 ? maxV : 1;
        int side = twoByTwo ? 2 : 1;
        planeWidth[ci] = layout.mcusPerRow * h * side;
        planes[ci].assign(static_cast<std::size_t>(planeWidth[ci] * layout.mcuRows * v * side), 0);
    }
    // Where each block of an MCU lands in its plane, relative to the MCU's corner.
    std::array<std::ptrdiff_t, kMostBlocksInMcu> offset{};
    std::array<std::ptrdiff_t, kMostBlocksInMcu> step{};
    {
        std::array<int, 3> within{};
        for (int b = 0; b < layout.blocksInMcu; ++b) {
            int ci = layout.blocks[b].component;
            int h = ci == 0 ? maxH : 1;
            offset[b] =
                static_cast<std::ptrdiff_t>(within[ci] / h * planeWidth[ci] + within[ci] % h);
            step[b] = h;
            ++within[ci];
        }
    }
    std::array<unsigned, 3> predictor{};
    std::array<int, 3> quant0{};
    for (int ci = 0; ci < components; ++ci) quant0[ci] = comps[ci].quant[0];
    long sinceRestart = 0;
    const std::int16_t* diff = d.dcDiff.data();
    std::int16_t* kept = d.kept.data();
    for (long my = 0; my < layout.mcuRows; ++my) {
        std::array<std::uint8_t*, kMostBlocksInMcu> at{};
        for (int b = 0; b < layout.blocksInMcu; ++b) {
            int ci = layout.blocks[b].component;
            int v = ci == 0 ? maxV : 1;
            at[b] = planes[ci].data() + my * v * planeWidth[ci] + offset[b];
        }
        for (long mx = 0; mx < layout.mcusPerRow; ++mx) {
            if (layout.restartInterval && sinceRestart-- == 0) {
                predictor = {};
                sinceRestart = layout.restartInterval - 1;
            }
            for (int b = 0; b < layout.blocksInMcu; ++b, ++diff) {
                const BlockKind& kind = layout.blocks[b];
                int ci = kind.component;
                predictor[ci] += static_cast<unsigned>(static_cast<int>(*diff));
                auto dc = static_cast<std::int16_t>(predictor[ci]);
                if (kind.keptRank >= 0) {
                    kept[kind.keptRank * kKeptCoefficients] = dc;  // the IDCT comes below
                } else {
                    int value = static_cast<int>(dc) * quant0[ci];
                    *at[b] = c.idctLimit[((value + 4) >> 3) & 1023];
                    at[b] += step[b];
                }
            }
            kept += layout.keptInMcu * kKeptCoefficients;
        }
    }
    if (layout.keptInMcu) {
        int pieces = static_cast<int>(std::clamp<long>(layout.mcuRows, 1, threads));
        runPieces(pieces, [&](int piece) {
            for (long my = layout.mcuRows * piece / pieces;
                 my < layout.mcuRows * (piece + 1) / pieces; ++my) {
                for (long mx = 0; mx < layout.mcusPerRow; ++mx) {
                    long mcu = my * layout.mcusPerRow + mx;
                    for (int b = 0; b < layout.blocksInMcu; ++b) {
                        const BlockKind& kind = layout.blocks[b];
                        if (kind.keptRank < 0) continue;
                        int ci = kind.component;
                        const std::int16_t* kept =
                            &d.kept[(static_cast<std::size_t>(mcu) * layout.keptInMcu +
                                     kind.keptRank) *
                                    kKeptCoefficients];
                        std::uint8_t px[4];
                        idct2x2(kept, comps[ci].quant.data(), c, px);
                        std::size_t at = static_cast<std::size_t>(my * 2 * planeWidth[ci] + mx * 2);
                        planes[ci][at] = px[0];
                        planes[ci][at + 1] = px[1];
                        planes[ci][at + planeWidth[ci]] = px[2];
                        planes[ci][at + planeWidth[ci] + 1] = px[3];
                    }
                }
            }
        });
    }
    out.width = outWidth;
    out.height = outHeight;
    out.pixels.assign(static_cast<std::size_t>(outWidth) * outHeight * 4, 255);
    std::uint8_t* p = out.pixels.data();
    if (components == 1) {
        for (int y = 0; y < outHeight; ++y) {
            const std::uint8_t* row = &planes[0][static_cast<std::size_t>(y * planeWidth[0])];
            for (int x = 0; x < outWidth; ++x, p += 4) p[0] = p[1] = p[2] = row[x];
        }
        return;
    }
    bool twoByTwo = maxH == 2 && maxV == 2;
    int sx = twoByTwo ? 1 : maxH;
    int sy = twoByTwo ? 1 : maxV;
    for (int y = 0; y < outHeight; ++y) {
        const std::uint8_t* luma = &planes[0][static_cast<std::size_t>(y * planeWidth[0])];
        const std::uint8_t* cb = &planes[1][static_cast<std::size_t>(y / sy * planeWidth[1])];
        const std::uint8_t* cr = &planes[2][static_cast<std::size_t>(y / sy * planeWidth[2])];
        for (int x = 0; x < outWidth; ++x, p += 4) {
            int yy = luma[x];
            int b = cb[x / sx];
            int r = cr[x / sx];
            p[0] = clampSample(yy + c.crR[r]);
            p[1] = clampSample(yy + static_cast<int>((c.cbG[b] + c.crG[r]) >> 16));
            p[2] = clampSample(yy + c.cbB[b]);
        }
    }
}

// The scan's entropy-coded bytes without stuffing, and where each restart interval
// starts; false for a marker other than the expected RSTn or the closing EOI.
bool unstuff(const std::uint8_t* in, std::size_t size, bool restarts,
             std::vector<std::uint8_t>& clean, std::vector<std::size_t>& intervals) {
    clean.clear();
    clean.reserve(size + 1024);
    intervals.assign(1, 0);
    std::size_t i = 0;
    int nextRestart = 0;
    while (i < size) {
        const void* ff = std::memchr(in + i, 0xFF, size - i);
        std::size_t at =
            ff ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - in) : size;
        clean.insert(clean.end(), in + i, in + at);
        if (at + 1 >= size) return false;
        std::uint8_t next = in[at + 1];
        if (next == 0x00) {
            clean.push_back(0xFF);
        } else if (next == 0xD9) {
            clean.resize(clean.size() + 1024, 0);
            return true;
        } else if (restarts && next == 0xD0 + nextRestart) {
            nextRestart = (nextRestart + 1) & 7;
            intervals.push_back(clean.size());
        } else {
            return false;
        }
        i = at + 2;
    }
    return false;
}

int threadCount(int asked) {
    if (asked > 0) return asked;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool readLayout(const jpeg_decompress_struct& cinfo, std::array<HuffTable, 4>& dcTables,
                std::array<HuffTable, 4>& acTables, std::array<Component, 3>& comps,
                Layout& layout) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8) return false;
    if (cinfo.Ss != 0 || cinfo.Se != 63 || cinfo.Ah != 0 || cinfo.Al != 0) return false;
    const int n = cinfo.num_components;
    if (cinfo.comps_in_scan != n) return false;
    if (!(n == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE) &&
        !(n == 3 && cinfo.jpeg_color_space == JCS_YCbCr))
        return false;
    if (cinfo.image_width == 0 || cinfo.image_height == 0) return false;
    int maxH = cinfo.comp_info[0].h_samp_factor;
    int maxV = cinfo.comp_info[0].v_samp_factor;
    if (n == 3) {
        if (maxH > 2 || maxV > 2) return false;
        for (int ci = 1; ci < 3; ++ci)
            if (cinfo.comp_info[ci].h_samp_factor != 1 || cinfo.comp_info[ci].v_samp_factor != 1)
                return false;
        if (cinfo.max_h_samp_factor != maxH || cinfo.max_v_samp_factor != maxV) return false;
    }
    std::array<bool, 4> dcBuilt{};
    std::array<bool, 4> acBuilt{};
    layout.blocksInMcu = 0;
    layout.keptInMcu = 0;
    for (int s = 0; s < n; ++s) {
        const jpeg_component_info* comp = cinfo.cur_comp_info[s];
        if (!comp) return false;
        int ci = comp->component_index;
        if (ci < 0 || ci >= n) return false;
        int dcNo = comp->dc_tbl_no;
        int acNo = comp->ac_tbl_no;
        int qNo = comp->quant_tbl_no;
        if (dcNo < 0 || dcNo > 3 || acNo < 0 || acNo > 3 || qNo < 0 || qNo > 3) return false;
        if (!dcBuilt[dcNo] && !buildTable(cinfo.dc_huff_tbl_ptrs[dcNo], true, dcTables[dcNo]))
            return false;
        if (!acBuilt[acNo] && !buildTable(cinfo.ac_huff_tbl_ptrs[acNo], false, acTables[acNo]))
            return false;
        dcBuilt[dcNo] = acBuilt[acNo] = true;
        const JQUANT_TBL* quant = cinfo.quant_tbl_ptrs[qNo];
        if (!quant) return false;
        Component& c = comps[ci];
        c.h = comp->h_samp_factor;
        c.v = comp->v_samp_factor;
        for (int i = 0; i < 64; ++i) c.quant[i] = static_cast<std::int16_t>(quant->quantval[i]);
        bool kept = n == 3 && ci > 0 && maxH == 2 && maxV == 2;
        int blocks = n == 1 ? 1 : c.h * c.v;
        for (int b = 0; b < blocks; ++b) {
            BlockKind& kind = layout.blocks[layout.blocksInMcu++];
            kind.dc = &dcTables[dcNo];
            kind.ac = &acTables[acNo];
            kind.component = ci;
            kind.keptRank = kept ? layout.keptInMcu++ : -1;
        }
    }
    if (n == 1) {
        layout.mcusPerRow = (cinfo.image_width + 7) / 8;
        layout.mcuRows = (cinfo.image_height + 7) / 8;
    } else {
        layout.mcusPerRow = (cinfo.image_width + 8 * maxH - 1) / (8 * maxH);
        layout.mcuRows = (cinfo.image_height + 8 * maxV - 1) / (8 * maxV);
    }
    layout.mcus = layout.mcusPerRow * layout.mcuRows;
    layout.restartInterval = cinfo.restart_interval;
    layout.uniform = true;
    for (int b = 1; b < layout.blocksInMcu; ++b) {
        const BlockKind& a = layout.blocks[0];
        const BlockKind& k = layout.blocks[b];
        if (k.dc != a.dc || k.ac != a.ac) layout.uniform = false;
    }
    return true;
}

// Every block's data from one run of data bits: a restart interval or the whole scan.
bool decodeRun(const std::uint8_t* data, const Layout& layout, std::uint64_t startBits,
               std::uint64_t endBits, long firstBlock, long blocks, Decoded& out) {
    State state{startBits, 0, firstBlock};
    if (!decodeExact(data, layout, state, firstBlock + blocks, ~0ull, out)) return false;
    return state.pos <= endBits && endBits - state.pos < 8;
}

}  // namespace

bool decodeJpegEighth(jpeg_decompress_struct& cinfo, const JpegEighthOptions& options,
                      RgbaImage& out, JpegEighthStats* stats) {
    std::array<HuffTable, 4> dcTables;
    std::array<HuffTable, 4> acTables;
    std::array<Component, 3> comps;
    Layout layout;
    if (!cinfo.src || !readLayout(cinfo, dcTables, acTables, comps, layout)) return false;
    std::vector<std::uint8_t> clean;
    std::vector<std::size_t> intervals;
    if (!unstuff(cinfo.src->next_input_byte, cinfo.src->bytes_in_buffer, layout.restartInterval > 0,
                 clean, intervals))
        return false;
    const std::size_t dataBytes = clean.size() - 1024;
    if (dataBytes >= (1u << 28)) return false;
    layout.dataBits = dataBytes * 8ull;
    intervals.push_back(dataBytes);
    const long totalBlocks = layout.mcus * layout.blocksInMcu;
    const long runs = static_cast<long>(intervals.size()) - 1;
    if (layout.restartInterval &&
        runs != (layout.mcus + layout.restartInterval - 1) / layout.restartInterval)
        return false;
    Decoded decoded;
    decoded.dcDiff.assign(static_cast<std::size_t>(totalBlocks), 0);
    decoded.kept.assign(
        static_cast<std::size_t>(layout.mcus) * layout.keptInMcu * kKeptCoefficients, 0);
    const std::uint8_t* data = clean.data();
    const int threads = threadCount(options.threads);
    const std::size_t least = std::max<std::size_t>(1, options.leastBytesPerPiece);
    const int pieces = dataBytes < options.leastBytesForThreads
                           ? 1
                           : static_cast<int>(std::clamp<std::size_t>(
                                 dataBytes / least, 1, static_cast<std::size_t>(threads)));
    if (stats) *stats = JpegEighthStats{pieces, 0, 0};

    if (layout.restartInterval) {
        // Intervals are independent: each piece takes a run of them.
        std::vector<char> ok(static_cast<std::size_t>(pieces), 1);
        runPieces(pieces, [&](int piece) {
            long first = runs * piece / pieces;
            long last = runs * (piece + 1) / pieces;
            for (long r = first; r < last && ok[piece]; ++r) {
                long mcu = r * layout.restartInterval;
                long mcus = std::min<long>(layout.restartInterval, layout.mcus - mcu);
                ok[piece] = decodeRun(data, layout, intervals[r] * 8ull, intervals[r + 1] * 8ull,
                                      mcu * layout.blocksInMcu, mcus * layout.blocksInMcu, decoded);
            }
        });
        if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
    } else {
        const std::uint64_t endBits = dataBytes * 8ull;
        std::vector<std::uint64_t> starts(static_cast<std::size_t>(pieces) + 1);
        for (int i = 0; i <= pieces; ++i) starts[i] = dataBytes * i / pieces * 8ull;
        std::vector<Guess> guesses(static_cast<std::size_t>(pieces));
        State state;
        bool firstOk = true;
        runPieces(pieces, [&](int piece) {
            if (piece == 0) {
                firstOk = decodeExact(data, layout, state, totalBlocks, starts[1], decoded);
            } else {
                guessPiece(data, layout, starts[piece], starts[piece + 1], endBits, guesses[piece]);
            }
        });
        if (!firstOk) return false;
        for (int piece = 1; piece < pieces; ++piece) {
            long own = 0;
            bool adopted = false;
            std::uint64_t stop = piece + 1 < pieces ? starts[piece + 1] : ~0ull;
            if (!settlePiece(data, layout, guesses[piece], state, totalBlocks, stop, decoded, own,
                             adopted))
                return false;
            if (stats) stats->exactBlocks += own, stats->adopted += adopted;
        }
        if (pieces == 1 || state.count < totalBlocks) {
            if (!decodeExact(data, layout, state, totalBlocks, ~0ull, decoded)) return false;
        }
        if (state.pos > endBits || endBits - state.pos >= 8) return false;
    }
    makePixels(cinfo, layout, comps, decoded, pieces, out);
    return true;
}

namespace {

struct HeaderErrors {
    jpeg_error_mgr errors;
    std::jmp_buf jump;
};

[[noreturn]] void failHeader(j_common_ptr common) {
    std::longjmp(reinterpret_cast<HeaderErrors*>(common->err)->jump, 1);
}

}  // namespace

bool decodeJpegEighth(std::span<const std::uint8_t> bytes, const JpegEighthOptions& options,
                      RgbaImage& out, JpegEighthStats* stats) {
    jpeg_decompress_struct cinfo;
    HeaderErrors errors;
    cinfo.err = jpeg_std_error(&errors.errors);
    errors.errors.error_exit = failHeader;
    errors.errors.emit_message = [](j_common_ptr, int) {};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    bool done = decodeJpegEighth(cinfo, options, out, stats);
    jpeg_destroy_decompress(&cinfo);
    return done;
}

}  // namespace mv
