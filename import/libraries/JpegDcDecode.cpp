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
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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

// Memory the threads write, mapped before they start. Populated: its pages are
// made at once here; else only those written, by the threads themselves.
class Arena {
  public:
    Arena(std::size_t bytes, bool populate) : size_(bytes) {
        if (!bytes) return;
        void* p =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : MAP_NORESERVE), -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~Arena() {
        if (base_) munmap(base_, size_);
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    bool ok() const { return base_ || !size_; }
    std::uint8_t* at(std::size_t offset) const { return base_ + offset; }

  private:
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

// Every block's DC difference and the kept coefficients, in memory the caller's
// thread maps and fills with pages before the threads write it: threads faulting
// pages of one page table in at once queue on its lock.
struct Decoded {
    std::int16_t* dcDiff = nullptr;
    std::int16_t* kept = nullptr;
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

// Threads kept for the life of the process and handed one phase after another:
// starting a thread costs the caller a fraction of a millisecond, and a thread
// that ends gives its stack back while the others fault pages in (both fight
// over the address space's lock). Started as a tree, a few by each new thread.
class Workers {
  public:
    static Workers& shared() {
        static Workers* workers = new Workers;  // never ended: the process's exit ends them
        return *workers;
    }

    // Runs work(0..n-1) on the caller's thread and up to `threads - 1` workers.
    template <typename Work>
    void run(int threads, int n, Work& work) {
        if (threads <= 1 || n <= 1) {
            for (int i = 0; i < n; ++i) work(i);
            return;
        }
        std::lock_guard<std::mutex> hold(use_);
        grow(threads - 1);
        call_ = [](void* context, int i) { (*static_cast<Work*>(context))(i); };
        context_ = &work;
        done_.store(0, std::memory_order_relaxed);
        next_.store(std::uint64_t{static_cast<unsigned>(n)} << 32, std::memory_order_release);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        int finished = take();
        if (finished) done_.fetch_add(finished, std::memory_order_acq_rel);
        for (int d = done_.load(std::memory_order_acquire); d < n;
             d = done_.load(std::memory_order_acquire))
            done_.wait(d, std::memory_order_acquire);
    }

  private:
    // Pieces of the current phase until none is left; how many this thread did. A
    // ticket holds the phase's count beside the index, so a late thread's draw on
    // a finished phase stays out of the next one.
    int take() {
        int finished = 0;
        for (;;) {
            std::uint64_t ticket = next_.fetch_add(1, std::memory_order_acq_rel);
            auto i = static_cast<std::uint32_t>(ticket);
            if (i >= ticket >> 32) return finished;
            call_(context_, static_cast<int>(i));
            ++finished;
        }
    }

    void loop(unsigned seen) {
        for (;;) {
            generation_.wait(seen, std::memory_order_acquire);
            seen = generation_.load(std::memory_order_acquire);
            if (int finished = take()) {
                done_.fetch_add(finished, std::memory_order_acq_rel);
                done_.notify_all();
            }
        }
    }

    struct Start {
        Workers* workers;
        int first;
        int last;  // this thread starts workers first+1..last-1 as a tree
        unsigned seen;
    };

    static void* begin(void* argument) {
        Start start = *static_cast<Start*>(argument);
        start.workers->spawn(start.first + 1, start.last, start.seen);
        start.workers->loop(start.seen);
        return nullptr;
    }

    // Starts workers [first, last): the first and the middle from here, each of which
    // starts its half of the rest.
    void spawn(int first, int last, unsigned seen) {
        while (first < last) {
            int middle = first + (last - first + 1) / 2;
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, kStack);
            pthread_t thread;
            // No heap here: a thread's first malloc or free makes it an arena of its
            // own, mapping and unmapping 64 MiB while the others work.
            Start& start = starts_[static_cast<std::size_t>(first)];
            start = Start{this, first, middle, seen};
            // Too few workers is no fault: the phases end on the threads there are.
            if (pthread_create(&thread, &attributes, begin, &start) == 0) pthread_detach(thread);
            pthread_attr_destroy(&attributes);
            first = middle;
        }
    }

    // Called with use_ held, before the phase is published.
    void grow(int wanted) {
        wanted = std::min(wanted, kMostWorkers);
        if (started_ >= wanted) return;
        spawn(started_, wanted, generation_.load(std::memory_order_acquire));
        started_ = wanted;
    }

    static constexpr std::size_t kStack = 1 << 20;

    static constexpr int kMostWorkers = 255;
    std::array<Start, kMostWorkers> starts_{};
    std::mutex use_;
    int started_ = 0;
    void (*call_)(void*, int) = nullptr;
    void* context_ = nullptr;
    alignas(64) std::atomic<std::uint64_t> next_{0};
    alignas(64) std::atomic<int> done_{0};
    alignas(64) std::atomic<unsigned> generation_{0};
};

// Runs work(0..n-1) on up to `threads` threads, the caller's among them.
template <typename Work>
void runPieces(int threads, int n, Work work) {
    Workers::shared().run(threads, n, work);
}

// A guessed decode of one piece. Record i is the i-th block decoded since the
// last fresh start, so its place in the MCU is i % blocksInMcu. Its DC difference
// and (when kept) coefficients are recorded; its start only for the first
// `dense` records and every `every`-th after: what the exact pass needs to meet it.
struct Guess {
    std::int16_t* dcDiff = nullptr;
    std::int16_t* kept = nullptr;
    std::uint32_t* marks = nullptr;
    long capacity = 0;
    long records = 0;
    long markCount = 0;
    State exit;  // after the last record
};

struct MarkRule {
    long dense = 1024;
    long every = 64;
    long recordOf(long mark) const { return mark < dense ? mark : dense + (mark - dense) * every; }
    bool marked(long record) const { return record < dense || (record - dense) % every == 0; }
    long marksFor(long records) const {
        return records <= dense ? records : dense + (records - dense + every - 1) / every;
    }
};

// Where a guess keeps the coefficients of record i: every record when the tables
// are the same for all blocks (its place may be shifted), else the kept places.
inline long keptSlotOfRecord(const Layout& layout, bool keepAll, long i) {
    if (keepAll) return i;
    return i / layout.blocksInMcu * layout.keptInMcu +
           layout.blocks[i % layout.blocksInMcu].keptRank;
}

void guessPiece(const std::uint8_t* data, const Layout& layout, const MarkRule& rule,
                std::uint64_t startBits, std::uint64_t stopBits, std::uint64_t endBits,
                Guess& result) {
    // Counted here and written back at the end: the pieces' Guess objects share cache lines.
    Guess guess = result;
    const bool keepAll = layout.uniform && layout.keptInMcu > 0;
    std::uint64_t start = startBits;
    std::uint64_t work = 0;
    std::uint64_t mostWork = 4 * (stopBits - startBits) + 4096;
    guess.records = guess.markCount = 0;
    State state{start, 0, 0};
    while (state.pos < stopBits && state.pos < endBits && guess.records < guess.capacity) {
        const BlockKind& kind = layout.blocks[state.block];
        bool keep = keepAll || kind.keptRank >= 0;
        std::uint64_t blockStart = state.pos;
        int diff = 0;
        std::int16_t* kept =
            keep ? guess.kept + keptSlotOfRecord(layout, keepAll, guess.records) * kKeptCoefficients
                 : nullptr;
        if (!decodeBlock(data, state.pos, *kind.dc, *kind.ac, diff, kept)) {
            // Near the end the bits past the data are zeros, not the file's: stop there.
            if (blockStart + 64 * 32 >= endBits) {
                state.pos = blockStart;
                break;
            }
            work += state.pos - start;
            guess.records = guess.markCount = 0;
            // Guesses from nearby starts fall in step with one another, so they would
            // meet the same bad code again: the next guess starts past it.
            start = blockStart + 1;
            state = State{start, 0, 0};
            if (start >= stopBits || work > mostWork) break;
            continue;
        }
        if (rule.marked(guess.records))
            guess.marks[guess.markCount++] = static_cast<std::uint32_t>(blockStart);
        guess.dcDiff[guess.records++] = static_cast<std::int16_t>(diff);
        if (++state.block == layout.blocksInMcu) state.block = 0;
    }
    guess.exit = state;
    result = guess;
}

// A stretch of the decode taken from a guess: records [first, first + count) are
// blocks [block, block + count).
struct Adopted {
    int piece = 0;
    long first = 0;
    long block = 0;
    long count = 0;
};

// The exact pass over one guessed piece: decodes until it meets a marked start of
// the guess, then takes the guess's records from there (copied later, in parallel).
bool settlePiece(const std::uint8_t* data, const Layout& layout, const MarkRule& rule,
                 const Guess& guess, int piece, State& state, long count, std::uint64_t stopBits,
                 Decoded& out, long& ownBlocks, std::vector<Adopted>& adopted) {
    long j = 0;
    const long marks = guess.markCount;
    while (state.count < count && state.pos < stopBits) {
        while (j < marks && guess.marks[j] < state.pos) ++j;
        if (j < marks && guess.marks[j] == state.pos &&
            (rule.recordOf(j) % layout.blocksInMcu == state.block || layout.uniform)) {
            // From here the guess is the decode; only its place in the MCU may be shifted.
            long first = rule.recordOf(j);
            long take = std::min(guess.records - first, count - state.count);
            if (take == guess.records - first) {
                adopted.push_back({piece, first, state.count, take});
                state.count += take;
                state.block = static_cast<int>(state.count % layout.blocksInMcu);
                state.pos = guess.exit.pos;
                return true;
            }
            // The picture ends inside the guess: take it up to the last mark before
            // the end and decode the rest, to know where the data ends.
            long last = j;
            while (last + 1 < marks && rule.recordOf(last + 1) - first <= take) ++last;
            long upTo = rule.recordOf(last) - first;
            if (upTo > 0) adopted.push_back({piece, first, state.count, upTo});
            state.count += upTo;
            state.block = static_cast<int>(state.count % layout.blocksInMcu);
            state.pos = guess.marks[last];
            return decodeExact(data, layout, state, count, ~0ull, out);
        }
        State before = state;
        if (!decodeExact(data, layout, state, before.count + 1, stopBits, out)) return false;
        ++ownBlocks;
    }
    return true;
}

// Copies one adopted stretch into the decode.
void copyAdopted(const Layout& layout, bool keepAll, const Guess& guess, const Adopted& a,
                 Decoded& out) {
    std::copy_n(guess.dcDiff + a.first, a.count, out.dcDiff + a.block);
    if (!layout.keptInMcu) return;
    for (long i = 0; i < a.count; ++i) {
        long block = a.block + i;
        const BlockKind& kind = layout.blocks[block % layout.blocksInMcu];
        if (kind.keptRank < 0) continue;
        long to = block / layout.blocksInMcu * layout.keptInMcu + kind.keptRank;
        long from = keptSlotOfRecord(layout, keepAll, a.first + i);
        std::copy_n(guess.kept + from * kKeptCoefficients, kKeptCoefficients,
                    out.kept + to * kKeptCoefficients);
    }
}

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

// The sum of one band's DC differences a component: since its last restart when
// it holds one, else over the whole band.
struct BandSum {
    std::array<unsigned, 3> sum{};
    bool restarted = false;
};

// Sums the DC differences and makes the RGBA picture as libjpeg does, a band of
// MCU rows a piece: each band's sums, then from their running totals its pixels.
void makePixels(const jpeg_decompress_struct& cinfo, const Layout& layout,
                const std::array<Component, 3>& comps, Decoded& d, int threads, RgbaImage& out) {
    const Conversion c;
    const int outWidth = static_cast<int>((cinfo.image_width + 7) / 8);
    const int outHeight = static_cast<int>((cinfo.image_height + 7) / 8);
    const int components = cinfo.num_components;
    const int maxH = components == 1 ? 1 : comps[0].h;
    const int maxV = components == 1 ? 1 : comps[0].v;
    // One sample plane a component: luma one a block, chroma one or two by two a
    // block. Every sample is written below.
    std::array<std::unique_ptr<std::uint8_t[]>, 3> planes;
    std::array<long, 3> planeWidth{};
    for (int ci = 0; ci < components; ++ci) {
        bool twoByTwo = ci > 0 && maxH == 2 && maxV == 2;
        int h = ci == 0 ? maxH : 1;
        int v = ci == 0 ? maxV : 1;
        int side = twoByTwo ? 2 : 1;
        planeWidth[ci] = layout.mcusPerRow * h * side;
        planes[ci].reset(
            new std::uint8_t[static_cast<std::size_t>(planeWidth[ci] * layout.mcuRows * v * side)]);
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
    std::array<int, 3> quant0{};
    for (int ci = 0; ci < components; ++ci) quant0[ci] = comps[ci].quant[0];
    out.width = outWidth;
    out.height = outHeight;
    out.pixels.resize(static_cast<std::size_t>(outWidth) * outHeight * 4);

    const int bands = static_cast<int>(std::clamp<long>(layout.mcuRows, 1, threads));
    auto bandRow = [&](int band) { return layout.mcuRows * band / bands; };
    const long ri = layout.restartInterval;
    std::vector<BandSum> sums(static_cast<std::size_t>(bands));
    auto sumBand = [&](int band) {
        BandSum s;
        long mcu = bandRow(band) * layout.mcusPerRow;
        const long end = bandRow(band + 1) * layout.mcusPerRow;
        const std::int16_t* diff = d.dcDiff + mcu * layout.blocksInMcu;
        for (; mcu < end; ++mcu) {
            if (ri && mcu % ri == 0) s.sum = {}, s.restarted = true;
            for (int b = 0; b < layout.blocksInMcu; ++b, ++diff)
                s.sum[layout.blocks[b].component] += static_cast<unsigned>(static_cast<int>(*diff));
        }
        sums[band] = s;
    };
    runPieces(threads, bands, sumBand);
    // What the predictors hold as each band starts.
    std::vector<std::array<unsigned, 3>> start(static_cast<std::size_t>(bands));
    for (int band = 1; band < bands; ++band) {
        const BandSum& before = sums[band - 1];
        for (int ci = 0; ci < 3; ++ci)
            start[band][ci] = before.sum[ci] + (before.restarted ? 0u : start[band - 1][ci]);
    }
    const bool twoByTwo = maxH == 2 && maxV == 2;
    const int sx = twoByTwo ? 1 : maxH;
    const int sy = twoByTwo ? 1 : maxV;
    auto pixelBand = [&](int band) {
        std::array<unsigned, 3> predictor = start[band];
        const long firstRow = bandRow(band);
        const long endRow = bandRow(band + 1);
        long mcu = firstRow * layout.mcusPerRow;
        const std::int16_t* diff = d.dcDiff + mcu * layout.blocksInMcu;
        std::int16_t* kept = d.kept + mcu * layout.keptInMcu * kKeptCoefficients;
        for (long my = firstRow; my < endRow; ++my) {
            std::array<std::uint8_t*, kMostBlocksInMcu> at{};
            for (int b = 0; b < layout.blocksInMcu; ++b) {
                int ci = layout.blocks[b].component;
                int v = ci == 0 ? maxV : 1;
                at[b] = planes[ci].get() + my * v * planeWidth[ci] + offset[b];
            }
            for (long mx = 0; mx < layout.mcusPerRow; ++mx, ++mcu) {
                if (ri && mcu % ri == 0) predictor = {};
                for (int b = 0; b < layout.blocksInMcu; ++b, ++diff) {
                    const BlockKind& kind = layout.blocks[b];
                    int ci = kind.component;
                    predictor[ci] += static_cast<unsigned>(static_cast<int>(*diff));
                    auto dc = static_cast<std::int16_t>(predictor[ci]);
                    if (kind.keptRank >= 0) {
                        kept[kind.keptRank * kKeptCoefficients] = dc;
                        std::int16_t* coefficients = kept + kind.keptRank * kKeptCoefficients;
                        std::uint8_t px[4];
                        idct2x2(coefficients, comps[ci].quant.data(), c, px);
                        std::uint8_t* to = planes[ci].get() + my * 2 * planeWidth[ci] + mx * 2;
                        to[0] = px[0];
                        to[1] = px[1];
                        to[planeWidth[ci]] = px[2];
                        to[planeWidth[ci] + 1] = px[3];
                    } else {
                        int value = static_cast<int>(dc) * quant0[ci];
                        *at[b] = c.idctLimit[((value + 4) >> 3) & 1023];
                        at[b] += step[b];
                    }
                }
                kept += layout.keptInMcu * kKeptCoefficients;
            }
        }
        // The band's output rows: luma rows maxV an MCU row, chroma rows from the same band.
        const int firstY = static_cast<int>(firstRow * maxV);
        const int endY = static_cast<int>(std::min<long>(endRow * maxV, outHeight));
        for (int y = firstY; y < endY; ++y) {
            std::uint8_t* p = out.pixels.data() + static_cast<std::size_t>(y) * outWidth * 4;
            const std::uint8_t* luma =
                planes[0].get() + static_cast<std::size_t>(y * planeWidth[0]);
            if (components == 1) {
                for (int x = 0; x < outWidth; ++x, p += 4) p[0] = p[1] = p[2] = luma[x], p[3] = 255;
                continue;
            }
            const std::uint8_t* cb =
                planes[1].get() + static_cast<std::size_t>(y / sy * planeWidth[1]);
            const std::uint8_t* cr =
                planes[2].get() + static_cast<std::size_t>(y / sy * planeWidth[2]);
            for (int x = 0; x < outWidth; ++x, p += 4) {
                int yy = luma[x];
                int b = cb[x / sx];
                int r = cr[x / sx];
                p[0] = clampSample(yy + c.crR[r]);
                p[1] = clampSample(yy + static_cast<int>((c.cbG[b] + c.crG[r]) >> 16));
                p[2] = clampSample(yy + c.cbB[b]);
                p[3] = 255;
            }
        }
    };
    runPieces(threads, bands, pixelBand);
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
    const std::size_t diffBytes =
        (static_cast<std::size_t>(totalBlocks) * 2 + 63) & ~std::size_t{63};
    Arena decodedMemory(diffBytes + static_cast<std::size_t>(layout.mcus) * layout.keptInMcu *
                                        kKeptCoefficients * 2,
                        true);
    if (!decodedMemory.ok()) return false;
    Decoded decoded;
    decoded.dcDiff = reinterpret_cast<std::int16_t*>(decodedMemory.at(0));
    decoded.kept = reinterpret_cast<std::int16_t*>(decodedMemory.at(diffBytes));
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
        runPieces(pieces, pieces, [&](int piece) {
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
    } else if (pieces == 1) {
        State state;
        if (!decodeExact(data, layout, state, totalBlocks, ~0ull, decoded)) return false;
        if (state.pos > layout.dataBits || layout.dataBits - state.pos >= 8) return false;
    } else {
        const std::uint64_t endBits = dataBytes * 8ull;
        std::vector<std::uint64_t> starts(static_cast<std::size_t>(pieces) + 1);
        for (int i = 0; i <= pieces; ++i) starts[i] = dataBytes * i / pieces * 8ull;
        // Room for every block a guess could decode: a block takes two bits or more,
        // and more blocks than the picture's mean a wrong guess, which stops there.
        MarkRule rule;
        rule.dense = std::max(1L, options.denseMarks);
        rule.every = std::max(1L, options.markEvery);
        const bool keepAll = layout.uniform && layout.keptInMcu > 0;
        constexpr std::size_t kTable = std::size_t{2} << 20;
        std::vector<Guess> guesses(static_cast<std::size_t>(pieces));
        std::size_t bytes = 0;
        std::vector<std::array<std::size_t, 3>> where(static_cast<std::size_t>(pieces));
        for (int piece = 1; piece < pieces; ++piece) {
            Guess& g = guesses[piece];
            g.capacity = static_cast<long>(
                std::min<std::uint64_t>(totalBlocks, (starts[piece + 1] - starts[piece]) / 2 + 64));
            long keptSlots =
                keepAll ? g.capacity : (g.capacity / layout.blocksInMcu + 1) * layout.keptInMcu;
            // Each piece's records on page tables of their own (2 MiB each).
            auto align = [](std::size_t n) { return (n + kTable - 1) & ~(kTable - 1); };
            where[piece][0] = bytes;
            bytes += align(static_cast<std::size_t>(g.capacity) * 2);
            where[piece][1] = bytes;
            bytes += align(static_cast<std::size_t>(keptSlots) * kKeptCoefficients * 2);
            where[piece][2] = bytes;
            bytes += align(static_cast<std::size_t>(rule.marksFor(g.capacity)) * 4);
        }
        Arena arena(bytes, false);
        if (!arena.ok()) return false;
        for (int piece = 1; piece < pieces; ++piece) {
            Guess& g = guesses[piece];
            g.dcDiff = reinterpret_cast<std::int16_t*>(arena.at(where[piece][0]));
            g.kept = reinterpret_cast<std::int16_t*>(arena.at(where[piece][1]));
            g.marks = reinterpret_cast<std::uint32_t*>(arena.at(where[piece][2]));
        }
        State state;
        bool firstOk = true;
        runPieces(pieces, pieces, [&](int piece) {
            if (piece == 0) {
                firstOk = decodeExact(data, layout, state, totalBlocks, starts[1], decoded);
            } else {
                guessPiece(data, layout, rule, starts[piece], starts[piece + 1], endBits,
                           guesses[piece]);
            }
        });
        if (!firstOk) return false;
        std::vector<Adopted> adopted;
        adopted.reserve(static_cast<std::size_t>(pieces));
        for (int piece = 1; piece < pieces; ++piece) {
            long own = 0;
            std::size_t before = adopted.size();
            std::uint64_t stop = piece + 1 < pieces ? starts[piece + 1] : ~0ull;
            if (!settlePiece(data, layout, rule, guesses[piece], piece, state, totalBlocks, stop,
                             decoded, own, adopted))
                return false;
            if (stats) stats->exactBlocks += own, stats->adopted += adopted.size() > before;
        }
        if (state.count < totalBlocks) {
            if (!decodeExact(data, layout, state, totalBlocks, ~0ull, decoded)) return false;
        }
        if (state.pos > endBits || endBits - state.pos >= 8) return false;
        runPieces(pieces, static_cast<int>(adopted.size()), [&](int i) {
            const Adopted& a = adopted[i];
            copyAdopted(layout, keepAll, guesses[a.piece], a, decoded);
        });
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
