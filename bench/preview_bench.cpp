// A key in the preview to the new frame handed to the terminal: the threshold
// move, the display palette, the DAC load and the encoding of the whole frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/PtySession.h"
#include "platform/real/RealFacets.h"
#include "platform/real/graphics/GraphicsEncode.h"
#include "platform/sim/SimPc.h"
#include "preview/Preview.h"
#include "shell/Shell.h"
#include "tests/support/JpegMaker.h"
#include "tests/support/QuietTerminal.h"

namespace mv {
namespace {

// Takes the bytes as the terminal would, and answers the detection.
class SinkTerminal final : public test::QuietTerminal {
  public:
    // The answer and the size together steer the choice of output: sixel, kitty or blocks, and the
    // enlargement.
    SinkTerminal(std::string a, real::TerminalSize s) : answer(std::move(a)), reported(s) {}
    void writeRaw(const std::string& bytes) override {
        // Only the latest write is kept, while bytesSent adds them all up. Assigning reuses the
        // string's storage, so a long run does not grow it.
        sent.assign(bytes);
        bytesSent += bytes.size();
    }
    real::TerminalSize size() override { return reported; }
    // Ignores what is asked and the time limit, and gives the same prepared answer at once.
    std::string query(const std::string&, char, int) override { return answer; }

    std::string answer;
    real::TerminalSize reported;
    std::string sent;
    std::size_t bytesSent = 0;
};

// Neither the terminal the benchmark runs in nor its multiplexer chooses.
void neutralEnvironment() {
    // COLORTERM is cleared here and set again below, so the outcome is the same whatever it held.
    // The change lasts for the whole process, and the functions here that build a video call this
    // first.
    for (const char* name : {"COLORTERM", "KITTY_WINDOW_ID", "TERM_PROGRAM", "VTE_VERSION",
                             "KONSOLE_VERSION", "MLTERM", "TMUX", "WT_SESSION", "LC_TERMINAL"})
        ::unsetenv(name);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("COLORTERM", "truecolor", 1);
}

// `viewSwitch`: the keys O and T by turns (all 65 colours of view O every other frame),
// else + and - by turns.
// With `dither` every + or - also rebuilds the level image and draws it into the frame,
// as the calculator view does in a dither mode.
void previewKey(benchmark::State& state, const std::string& answer, real::TerminalSize size,
                bool viewSwitch = false, DitherMode dither = DitherMode::none) {
    neutralEnvironment();
    sim::SimPc simPc;
    SinkTerminal terminal(answer, size);
    std::unique_ptr<Video> video = real::makeVideo(terminal);
    // Only the video is real, writing into the sink terminal; the other facets are simulated, so
    // no device or file system delay enters the figures.
    Platform pc{simPc.screen,  simPc.keys,  simPc.speaker, simPc.clock,  simPc.files,
                simPc.program, simPc.ports, *video,        simPc.process};
    AppState app(pc);
    startUp(app);
    Picture& p = app.picture;
    // Values run from 2 to 255, so 0 and 1 do not occur. Byte 241 gives (1687 + 3) % 254 + 2 =
    // 168. Neighbours differ, which leaves the encoders no long runs of one colour.
    for (int i = 0; i < kPictureBytes; ++i)
        (*p.buffer)[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>((i * 7 + i / 240 * 3) % 254 + 2);
    p.width = 240;
    p.height = 128;
    p.isEmpty = false;
    // The preview draws its frame and stops at the first key, which the benchmark plays.
    try {
        // The simulated keyboard holds no key, so the preview leaves by the exception once its
        // frame is drawn. That frame and the graphics mode stay in the video for the loop to work
        // on.
        showPreview(app);
    } catch (const sim::OutOfKeys&) {
    }
    Palette display{};
    // Allocated once, ahead of the loop, so that the heap is not part of the measured time.
    auto image = std::make_unique<LevelImage>();
    bool up = true;
    // Drops the bytes of the detection and the first frame, which would otherwise raise the
    // average per frame.
    terminal.bytesSent = 0;
    for (auto _ : state) {
        if (viewSwitch) {
            // The gray palette is loaded right here, while the other turn only builds its palette
            // and leaves the load to the shared line below.
            if (up)
                pc.video.loadDac(app.grayPalette);
            else
                buildDisplayPalette(display, app.grayPalette, app.levels.grayLevelMap,
                                    p.levelCount);
        } else {
            // Raising and lowering by turns keeps the threshold near its start; moving one way
            // only would run it to its limit, after which a key would change nothing.
            if (up)
                raiseThreshold(app.levels, 0);
            else
                lowerThreshold(app.levels, 0);
            // Has to follow the threshold move, since the palette is worked out from the gray
            // level map.
            buildDisplayPalette(display, app.grayPalette, app.levels.grayLevelMap, p.levelCount);
            if (dither != DitherMode::none) {
                buildLevelImage(*image, p, app.levels, dither);
                const LevelTable& t = app.levels.activeLevels;
                Frame& frame = pc.video.frame();
                for (int y = 0; y < kPictureRows; ++y)
                    for (int x = 0; x < kPictureColumns; ++x) {
                        // The level image has 240 entries to a row and the frame kFrameWidth, so
                        // each needs its own index. For x = 5 and y = 2 the level comes from entry
                        // 485 and goes to 2 * kFrameWidth + 5. The frame gets the threshold value
                        // of that level, not the level number, because the display palette is
                        // indexed by gray value; level 0 stays 0.
                        const int level = image->level[static_cast<std::size_t>(y * 240 + x)];
                        frame[static_cast<std::size_t>(y * kFrameWidth + x)] =
                            level == 0 ? 0 : t.thresholds[static_cast<std::size_t>(level)];
                    }
            }
        }
        // Skipped on the turn that has already loaded the gray palette, which this would
        // overwrite. It must come before present, which sends the frame in the loaded colours.
        if (!viewSwitch || !up) pc.video.loadDac(display);
        up = !up;
        pc.video.present();
        benchmark::DoNotOptimize(terminal.sent.data());
    }
    // An average over both turns: with the view switch, frames of the two views can differ in
    // size, and this figure lies between them.
    state.counters["bytes/frame"] =
        static_cast<double>(terminal.bytesSent) / static_cast<double>(state.iterations());
}

// 96x31 cells of 10x20 pixels: 960x620, so a 3x enlargement fits with a row to spare.
const real::TerminalSize kRoomFor3x{96, 31, 960, 620};
// The same cells with fewer pixels: 640x420 holds the 2x frame of 640x400, while 3x would need a
// width of 960.
const real::TerminalSize kRoomFor2x{96, 31, 640, 420};

// A device attributes answer in which the 4 stands for sixel graphics.
void BM_PreviewKeySixel3x(benchmark::State& s) {
    previewKey(s, "\x1b[?62;4c", kRoomFor3x);
}
// The kitty graphics reply OK comes first, then device attributes without the 4, so kitty is
// offered and sixel is not.
void BM_PreviewKeyKitty3x(benchmark::State& s) {
    previewKey(s, "\x1b_Gi=31;OK\x1b\\\x1b[?62c", kRoomFor3x);
}
void BM_PreviewKeySixel2x(benchmark::State& s) {
    previewKey(s, "\x1b[?62;4c", kRoomFor2x);
}
void BM_PreviewKeyKitty2x(benchmark::State& s) {
    previewKey(s, "\x1b_Gi=31;OK\x1b\\\x1b[?62c", kRoomFor2x);
}
void BM_PreviewViewSwitchSixel3x(benchmark::State& s) {
    previewKey(s, "\x1b[?62;4c", kRoomFor3x, true);
}
void BM_PreviewViewSwitchKitty3x(benchmark::State& s) {
    previewKey(s, "\x1b_Gi=31;OK\x1b\\\x1b[?62c", kRoomFor3x, true);
}
// Neither graphics protocol is offered and the pixel size is unknown, which leaves text blocks.
void BM_PreviewKeyBlocks80x25(benchmark::State& s) {
    previewKey(s, "\x1b[?1;2c", {80, 25, 0, 0});
}

// The kitty encoder alone on the preview's frame of the calculator view: the palette
// PNG against the deflated RGB, bytes and time per frame.
void kittyFrame(benchmark::State& state, bool png, DitherMode dither) {
    neutralEnvironment();
    sim::SimPc simPc;
    SinkTerminal terminal("\x1b_Gi=31;OK\x1b\\\x1b[?62c", kRoomFor3x);
    std::unique_ptr<Video> video = real::makeVideo(terminal);
    Platform pc{simPc.screen,  simPc.keys,  simPc.speaker, simPc.clock,  simPc.files,
                simPc.program, simPc.ports, *video,        simPc.process};
    AppState app(pc);
    startUp(app);
    Picture& p = app.picture;
    for (int i = 0; i < kPictureBytes; ++i)
        (*p.buffer)[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>((i * 7 + i / 240 * 3) % 254 + 2);
    p.width = 240;
    p.height = 128;
    p.isEmpty = false;
    // Must be set before showPreview, because the frame drawn there is the one encoded in the
    // loop.
    app.settings.dither = dither;
    try {
        showPreview(app);
    } catch (const sim::OutOfKeys&) {
    }
    Palette display{};
    buildDisplayPalette(display, app.grayPalette, app.levels.grayLevelMap, p.levelCount);
    // The layout is filled in by hand instead of coming from the detection, so that PNG and RGB
    // can be compared on the same frame at the same scale.
    real::GraphicsLayout layout;
    layout.kind = real::GraphicsKind::kitty;
    layout.scale = 3;
    layout.kittyPng = png;
    real::StartedEncoder started = real::makeEncoder(layout);
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // An empty text means success. Frame, palette and output string are reused each time, so
        // the loop holds the encoding and no drawing or terminal write.
        if (!started.encoder->encode(pc.video.frame(), display, TextCells{}, out).empty())
            state.SkipWithError("the encoder failed");
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes/frame"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
void BM_KittyFramePng3x(benchmark::State& s) {
    kittyFrame(s, true, DitherMode::none);
}
void BM_KittyFrameRgb3x(benchmark::State& s) {
    kittyFrame(s, false, DitherMode::none);
}
void BM_KittyDitheredFramePng3x(benchmark::State& s) {
    kittyFrame(s, true, DitherMode::floydSteinberg);
}
void BM_KittyDitheredFrameRgb3x(benchmark::State& s) {
    kittyFrame(s, false, DitherMode::floydSteinberg);
}

// A framing key on a 4032x3024 photo, filled and at 2x: the region moved left and right
// by turns, fitted again from the load's copy, toned, drawn and encoded. The same work
// through the program in a pseudo-terminal is BM_Preview*PanKeyThroughPty below.
void framingKey(benchmark::State& state, const std::string& answer, real::TerminalSize size) {
    neutralEnvironment();
    sim::SimPc simPc;
    SinkTerminal terminal(answer, size);
    std::unique_ptr<Video> video = real::makeVideo(terminal);
    Platform pc{simPc.screen,  simPc.keys,  simPc.speaker, simPc.clock,  simPc.files,
                simPc.program, simPc.ports, *video,        simPc.process};
    AppState app(pc);
    startUp(app);
    test::JpegRecipe recipe;
    recipe.width = 4032;
    recipe.height = 3024;
    // The JPEG is made and stored once, outside the loop; each iteration starts from the decoded
    // copy.
    simPc.files.put("pic.jpg", test::makeJpeg(recipe, test::photoLike(4032, 3024, 3)));
    ImportReport report;
    ImportBounds bounds;
    // Asks the load to leave its copy in app.source, which the region calculations and every
    // framing below read.
    bounds.keep = &app.source;
    if (importPicture(simPc.files, "pic.jpg", app.picture, app.levels, report, bounds) != "OK") {
        state.SkipWithError("the photo did not load");
        return;
    }
    app.picture.isEmpty = false;
    try {
        showPreview(app);
    } catch (const sim::OutOfKeys&) {
    }
    Framing& f = app.choices.framing;
    f.fill = true;
    f.zoomStep = 2;
    // Fill and zoom step are set first because both calls read them through f. The inner call
    // gives the region framed so far, and the outer one derives the 2x region from it.
    f.crop = zoomedRegion(app.source, f, 2, framedRegion(app.source, f));
    // In hundredths, so 120 is a gamma of 1.20 and the tone step has real work to do.
    app.choices.tone.gammaHundredths = 120;
    Picture framed;
    framed.buffer = std::make_unique<PictureBuffer>();
    Palette display{};
    bool left = true;
    terminal.bytesSent = 0;
    for (auto _ : state) {
        // The crop must hold a region by now, as the arrow reads it without a check. Moves of -20
        // and +20 cancel out: from x = 252 it goes to 232 and back to 252, so the region does not
        // drift off the photo.
        f.crop->x += left ? -20 : 20;
        left = !left;
        // Framing goes into a separate buffer whose contents are then copied, so the preview's
        // picture keeps its own buffer.
        frameIntoPicture(app.source, f, framed);
        *app.picture.buffer = *framed.buffer;
        app.picture.width = framed.width;
        app.picture.height = framed.height;
        // Changes the picture in place. The fresh copy made above keeps the gamma from being
        // applied again on top of the last iteration's result.
        applyTone(app.choices.tone, app.picture);
        Frame& frame = pc.video.frame();
        // Copied row by row, since a frame row is kFrameWidth long and a picture row
        // kPictureColumns. The rest of each frame row keeps what the preview drew there.
        for (int r = 0; r < kPictureRows; ++r)
            std::memcpy(&frame[static_cast<std::size_t>(r * kFrameWidth)],
                        &(*app.picture.buffer)[static_cast<std::size_t>(r * kPictureColumns)],
                        kPictureColumns);
        buildDisplayPalette(display, app.grayPalette, app.levels.grayLevelMap,
                            app.picture.levelCount);
        pc.video.loadDac(display);
        pc.video.present();
        benchmark::DoNotOptimize(terminal.sent.data());
    }
    // Pixels in the copy that each key is framed from: 1008 * 756 = 762048 for this photo.
    state.counters["copy_px"] = app.source.width * app.source.height;
    state.counters["bytes/frame"] =
        static_cast<double>(terminal.bytesSent) / static_cast<double>(state.iterations());
}
void BM_PreviewFramingKeySixel3x(benchmark::State& s) {
    framingKey(s, "\x1b[?62;4c", kRoomFor3x);
}
void BM_PreviewFramingKeyKitty3x(benchmark::State& s) {
    framingKey(s, "\x1b_Gi=31;OK\x1b\\\x1b[?62c", kRoomFor3x);
}
BENCHMARK(BM_PreviewFramingKeySixel3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFramingKeyKitty3x)->Unit(benchmark::kMillisecond);

// Through the program in a pseudo-terminal: a 4032x3024 photo filled and zoomed to 2x, panned left
// and right by turns: each key frames it again from the load's copy (1008x756) and sends the whole
// frame.
using bench::previewThroughPty;

std::string photo4032() {
    mv::test::JpegRecipe recipe;
    recipe.width = 4032;
    recipe.height = 3024;
    const std::vector<std::uint8_t> file =
        mv::test::makeJpeg(recipe, mv::test::photoLike(recipe.width, recipe.height, 3));
    // Built from the iterator range, so zero bytes inside the JPEG do not cut the string short.
    return std::string(file.begin(), file.end());
}
void BM_PreviewKittyPanKeyThroughPty(benchmark::State& state) {
    // The fields go by position: terminal type, detection answer, the marks of a whole frame in
    // order, the view switch flag, the keys that set up the view, the two keys pressed by turns
    // (left and right) and the photo. In the kitty protocol m=0 marks the last chunk, so a frame
    // split into many chunks is not taken as complete too early.
    previewThroughPty(state, {"xterm-kitty",
                              "\x1b_Gi=31;OK\x1b\\\x1b[?62c",
                              {"\x1b_Ga=T", "m=0;", "\x1b\\"},
                              false,
                              {"F", "Z", "Z"},
                              {"\x1b[D", "\x1b[C"},
                              photo4032()});
}
void BM_PreviewSixelPanKeyThroughPty(benchmark::State& state) {
    // A sixel frame is a single device control string, so its opening and its terminator are
    // enough to recognise it.
    previewThroughPty(state, {"xterm-256color",
                              "\x1b[?62;4c",
                              {"\x1bP", "\x1b\\"},
                              false,
                              {"F", "Z", "Z"},
                              {"\x1b[D", "\x1b[C"},
                              photo4032()});
}
// Manual time counts only what the session reports for each key, which leaves making the photo and
// starting the program out of the result.
BENCHMARK(BM_PreviewKittyPanKeyThroughPty)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewSixelPanKeyThroughPty)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The same keys as the plain sixel benchmark, so the difference between the two is the cost of
// dithering and of the frame it produces.
void BM_PreviewDitheredKeySixel3x(benchmark::State& s) {
    previewKey(s, "\x1b[?62;4c", kRoomFor3x, false, DitherMode::floydSteinberg);
}
void BM_PreviewDitheredKeyKitty3x(benchmark::State& s) {
    previewKey(s, "\x1b_Gi=31;OK\x1b\\\x1b[?62c", kRoomFor3x, false, DitherMode::floydSteinberg);
}
BENCHMARK(BM_PreviewDitheredKeySixel3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewDitheredKeyKitty3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewKeySixel3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewKeyKitty3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewKeySixel2x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewKeyKitty2x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewViewSwitchSixel3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewViewSwitchKitty3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewKeyBlocks80x25)->Unit(benchmark::kMillisecond);
// Best read in pairs: PNG against RGB on the plain frame, then on the dithered one, whose
// scattered pixels are harder to compress.
BENCHMARK(BM_KittyFramePng3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KittyFrameRgb3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KittyDitheredFramePng3x)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KittyDitheredFrameRgb3x)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mv
