/*
 * Turns the command line into a ConvertOptions, or into a text and exit code that end the run.
 * parseCommandLine has CLI11 write simple values straight into the options and the rest into Raw;
 * check then parses Raw, derives what follows from other options and stops at the first conflict.
 * Order matters inside check, since later tests read what earlier steps settled, such as the plane
 * count, the calculator and the kind of output. The number and name parsers report bad text by an
 * empty result, and check words the refusal.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>

#include "convert/Command.h"
#include "export/Export.h"
#include "generated/Version.h"
#include "platform/Cp437.h"
#include "platform/TextCase.h"
#include "platform/TextEscape.h"

namespace mv::convert {
namespace {

constexpr const char* kVersion = "morvane-convert " MV_VERSION;

// Takes digits alone: no sign, space or point. The limit of six characters keeps std::stoi within
// int, so it cannot throw here; "0000001" is refused for its length although its value is small.
std::optional<int> wholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}

// Shared by --format and, through kindOfPath, by the extension of -o, so both accept the same
// words in either case of letters. An unknown or empty name gives OutputKind::none.
OutputKind kindOfName(const std::string& name) {
    const std::string lower = lowerCase(name);
    if (lower == "bin") return OutputKind::bin;
    if (lower == "asm") return OutputKind::asm_;
    if (lower == "png") return OutputKind::png;
    if (lower == "bmp") return OutputKind::bmp;
    if (lower == "var") return OutputKind::picture;
    return OutputKind::none;
}

std::string extensionOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a.b/c.png"
    // gives ".png", with its dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

OutputKind kindOfPath(const std::string& path) {
    const std::string extension = extensionOf(path);
    // Picture variables are known by their calculator's extension, so this comes first. ".var" is
    // turned away below because kindOfName would accept "var", a word for --format that does not
    // tell which calculator is meant.
    if (calcOfExtension(extension)) return OutputKind::picture;
    if (extension.empty() || lowerCase(extension) == ".var") return OutputKind::none;
    return kindOfName(extension.substr(1));
}

// A whole number with an optional sign, within -most..most.
std::optional<int> signedNumber(const std::string& text, int most) {
    if (text.empty()) return std::nullopt;
    const bool negative = text[0] == '-';
    // One sign at most is skipped: "+5" gives 5, while "--5" and a lone "-" fail in wholeNumber,
    // which sees "-5" and an empty text.
    const std::size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    std::optional<int> value = wholeNumber(text.substr(digits));
    if (!value || *value > most) return std::nullopt;
    return negative ? -*value : *value;
}

// A decimal with at most two places ("1.25", "2", ".5") in hundredths.
std::optional<int> hundredths(const std::string& text) {
    // Without a dot, substr(0, npos) takes the whole text and part stays empty. "2." passes as
    // 200, but "." alone is refused, having no digit on either side.
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string part = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if ((whole.empty() && part.empty()) || part.size() > 2 || whole.size() > 4) return std::nullopt;
    auto digitsOnly = [](const std::string& t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digitsOnly(whole) || !digitsOnly(part)) return std::nullopt;
    const int units = whole.empty() ? 0 : std::stoi(whole);
    // One decimal counts tenths and two count hundredths: ".5" gives 5 * 10 = 50, "1.05" gives 100
    // + 5 = 105. Integers avoid the rounding of a binary fraction.
    const int rest = part.empty() ? 0 : std::stoi(part) * (part.size() == 1 ? 10 : 1);
    return units * 100 + rest;
}

// Option values as typed, kept until check has parsed them. An empty string or a 0 stands for an
// option not given, so check can tell a default from a choice; the fields with a default text go
// through the same parsing as typed ones.
struct Raw {
    std::string raw, thresholds, dither = "none", gray = "average", levelGrays = "even", format,
                                 compress = "planes", graphics = "auto";
    std::string crop, brightness, contrast, gamma;
    int rotate = 0;
    std::string description, templateName, calc;
    std::vector<std::string> answers;
    int planes = 0;
    int jobs = 0;
};

// The checks CLI11 cannot make; the text of the first that fails.
std::string check(Raw& raw, ConvertOptions& o, unsigned cores) {
    // On success the result is an empty string. On a refusal o may be half filled, so the caller
    // must not convert with it. The test card comes first because it supplies the input that the
    // test for missing inputs looks for.
    if (o.testCard) {
        if (!o.inputs.empty()) return "--test-card is the input: give no other";
        if (!raw.raw.empty() || o.decode || !raw.thresholds.empty() ||
            lowerCase(raw.dither) != "none")
            return "--test-card shows the levels themselves: no --raw, --decode, --thresholds or "
                   "--dither";
        o.inputs = {kTestCardInput};
    }
    if (o.inputs.empty()) return "no input given (see --help)";
    // Standard input has one set of bytes, so two mentions of "-" could not stand for two
    // pictures.
    if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1)
        return "standard input (-) can be read only once";
    if (!raw.raw.empty()) {
        // The search ignores case, so "240X128" works too. The split is at the first x:
        // "240x128x1" leaves "128x1" as the height, which wholeNumber refuses.
        std::size_t x = lowerCase(raw.raw).find('x');
        std::optional<int> w =
            x == std::string::npos ? std::nullopt : wholeNumber(raw.raw.substr(0, x));
        std::optional<int> h =
            x == std::string::npos ? std::nullopt : wholeNumber(raw.raw.substr(x + 1));
        if (!w || !h) return "--raw wants WIDTHxHEIGHT, for example 240x128, not " + raw.raw;
        if (*w < 1 || *h < 1 || *w > 240 || *h > 128)
            return "--raw " + raw.raw + ": a RAW picture is 1x1 to 240x128 pixels";
        o.raw = RawSize{*w, *h};
    }
    // 0 means that --planes was absent; o.planes then stays unset unless the thresholds or the
    // measured grays below determine it.
    if (raw.planes != 0) {
        if (raw.planes < 1 || raw.planes > 3)
            return "--planes is 1, 2 or 3, not " + std::to_string(raw.planes);
        o.planes = raw.planes;
    }
    if (!raw.thresholds.empty()) {
        std::vector<int> values;
        std::size_t at = 0;
        // Walks the list comma by comma. An empty item is refused, so "10,,20" and a trailing
        // comma both fail. Equal neighbours pass, since the thresholds need only not decrease:
        // "80,80,160" is accepted.
        for (;;) {
            std::size_t comma = raw.thresholds.find(',', at);
            std::string item = raw.thresholds.substr(
                at, comma == std::string::npos ? std::string::npos : comma - at);
            std::optional<int> v = wholeNumber(item);
            if (!v || *v > 255)
                return "--thresholds: " + (item.empty() ? std::string("an empty value") : item) +
                       " is not a gray from 0 to 255";
            if (!values.empty() && *v < values.back())
                return "--thresholds: " + std::to_string(*v) + " is below the threshold before it";
            values.push_back(*v);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        // Thresholds separate levels, so there is one fewer than the 2, 4 or 7 levels of 1, 2 or 3
        // planes. Three values give 2 planes; two values give 0, which is refused below.
        const int planesOfCount = values.size() == 1   ? 1
                                  : values.size() == 3 ? 2
                                  : values.size() == 6 ? 3
                                                       : 0;
        // An explicit --planes is compared first, so that the message can name the count it needs:
        // --planes 2 with two values is told that 2 planes take 3 thresholds.
        if (o.planes && planesOfCount != *o.planes) {
            static constexpr int kCounts[] = {0, 1, 3, 6};
            return "--thresholds: " + std::to_string(*o.planes) + " planes take " +
                   std::to_string(kCounts[*o.planes]) + " thresholds, not " +
                   std::to_string(values.size());
        }
        if (planesOfCount == 0)
            return "--thresholds: 1, 3 or 6 values (for 1, 2 or 3 planes), not " +
                   std::to_string(values.size());
        // From here the count binds --level-grays as well: three thresholds fix 2 planes, and a
        // list of seven grays is then refused.
        o.planes = planesOfCount;
        o.thresholds = values;
    }
    Framing& framing = o.choices.framing;
    Tone& tone = o.choices.tone;
    if (!raw.crop.empty()) {
        std::vector<int> values;
        std::size_t at = 0;
        for (;;) {
            const std::size_t comma = raw.crop.find(',', at);
            std::optional<int> v = wholeNumber(
                raw.crop.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (!v) break;
            values.push_back(*v);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        // The count is tested first because values[2] and values[3] exist only if it is right. X
        // and Y may be 0, but an empty region is refused; whether the region lies within the
        // picture cannot be told here, with no picture opened.
        if (values.size() != 4 || values[2] < 1 || values[3] < 1)
            return "--crop wants X,Y,WIDTH,HEIGHT in the picture's pixels, for example "
                   "0,120,640,341, not " +
                   raw.crop;
        framing.crop = CropRect{values[0], values[1], values[2], values[3]};
    }
    // The remainder alone would let -90 and 360 through, so the range is tested too. 0 is accepted
    // as no turn, and 270 becomes 3 quarter turns.
    if (raw.rotate % 90 != 0 || raw.rotate < 0 || raw.rotate > 270)
        return "--rotate is 90, 180 or 270, not " + std::to_string(raw.rotate);
    framing.quarterTurns = raw.rotate / 90;
    if (!raw.brightness.empty()) {
        std::optional<int> v = signedNumber(raw.brightness, kMostBrightness);
        if (!v) return "--brightness is a whole number from -255 to 255, not " + raw.brightness;
        tone.brightness = *v;
    }
    if (!raw.contrast.empty()) {
        std::optional<int> v = signedNumber(raw.contrast, kMostContrast);
        if (!v) return "--contrast is a whole number from -100 to 100, not " + raw.contrast;
        tone.contrast = *v;
    }
    if (!raw.gamma.empty()) {
        // Compared in hundredths, the form the tone keeps: "1.25" is stored as 125.
        std::optional<int> v = hundredths(raw.gamma);
        if (!v || *v < kLeastGammaHundredths || *v > kMostGammaHundredths)
            return "--gamma is 0.1 to 10 with at most two decimals, not " + raw.gamma;
        tone.gammaHundredths = *v;
    }
    // Must follow the framing and tone parsing above, because isNeutral looks at the parsed
    // choices; the flags such as --fill and --invert were put there by CLI11 itself.
    if (o.testCard && !o.choices.isNeutral())
        return "--test-card shows the levels themselves: no framing or tone options";
    const std::string levelGrays = lowerCase(raw.levelGrays);
    // The kind that stands for a list of grays cannot be asked for by name: such a word falls to
    // the list parser, which refuses it as no number.
    if (std::optional<LevelGrayKind> kind = levelGrayKindFromName(levelGrays);
        kind && *kind != LevelGrayKind::measured) {
        o.levelGrays.kind = *kind;
    } else {
        std::vector<int> values;
        std::size_t at = 0;
        for (;;) {
            std::size_t comma = raw.levelGrays.find(',', at);
            std::string item = raw.levelGrays.substr(
                at, comma == std::string::npos ? std::string::npos : comma - at);
            std::optional<int> v = wholeNumber(item);
            if (!v || *v > 255)
                return "--level-grays is even, light or one gray from 0 to 255 a level, not " +
                       raw.levelGrays;
            // Unlike the thresholds, the grays must rise strictly, so "0,128,128,255" is refused
            // at the second 128.
            if (!values.empty() && *v <= values.back())
                return "--level-grays: " + std::to_string(*v) +
                       " is not above the gray before it (the first level is the darkest)";
            values.push_back(*v);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        const int count = static_cast<int>(values.size());
        if (count != 2 && count != 4 && count != 7)
            return "--level-grays: 2, 4 or 7 grays (for 1, 2 or 3 planes), not " +
                   std::to_string(count);
        // Four grays mean 2 planes. The count must agree with one already settled by --planes or
        // --thresholds, and otherwise settles it.
        const int planesOfCount = planeCountOfLevels(count);
        if (o.planes && planesOfCount != *o.planes)
            return "--level-grays: " + std::to_string(*o.planes) + " planes take " +
                   std::to_string(levelCountOfPlanes(*o.planes)) + " grays, not " +
                   std::to_string(count);
        o.planes = planesOfCount;
        o.levelGrays.kind = LevelGrayKind::measured;
        // The lists of 2, 4 and 7 grays share one array, where measuredGraysAt gives the start of
        // the list for this count. The cast to a byte loses nothing, since values over 255 were
        // refused above.
        for (int k = 0; k < count; ++k)
            o.levelGrays.measured[static_cast<std::size_t>(measuredGraysAt(count) + k)] =
                static_cast<std::uint8_t>(values[static_cast<std::size_t>(k)]);
        o.measuredLevels = count;
    }
    // The named choices are lowered before the lookup, so "Bayer" works, while the message quotes
    // the text as typed.
    std::optional<DitherMode> dither = ditherModeFromName(lowerCase(raw.dither));
    if (!dither) return "--dither is none, floyd-steinberg, atkinson or bayer, not " + raw.dither;
    o.dither = *dither;
    std::optional<GrayRule> gray = grayRuleFromName(lowerCase(raw.gray));
    if (!gray) return "--gray is average or luminance, not " + raw.gray;
    o.gray = *gray;
    const std::string compress = lowerCase(raw.compress);
    if (compress == "none")
        o.compression = Compression::none;
    else if (compress == "planes")
        o.compression = Compression::planes;
    else if (compress == "rows")
        o.compression = Compression::rows;
    else
        return "--compress is none, planes or rows, not " + raw.compress;
    const std::string graphics = lowerCase(raw.graphics);
    if (graphics == "auto")
        o.graphics = GraphicsChoice::automatic;
    else if (graphics == "sixel")
        o.graphics = GraphicsChoice::sixel;
    else if (graphics == "kitty")
        o.graphics = GraphicsChoice::kitty;
    else if (graphics == "blocks")
        o.graphics = GraphicsChoice::blocks;
    else
        return "--graphics is auto, sixel, kitty or blocks, not " + raw.graphics;

    // Settled before the output name is looked at, because the extension of -o may only fill in a
    // calculator that was not given, not override one.
    if (!raw.calc.empty()) {
        std::optional<real::CalcModel> model = calcNamed(raw.calc);
        if (!model) return "--calc is ti92, ti92plus, v200 or ti89, not " + raw.calc;
        o.calc = *model;
    }
    // With both refused together here, the branches below can treat one output name and an output
    // folder as separate cases.
    if (!o.output.empty() && !o.outputDir.empty()) return "-o and -d exclude each other";
    if (!o.output.empty()) {
        if (o.inputs.size() > 1)
            return "-o names one output; use -d DIR --format KIND for many inputs";
        o.kind = kindOfPath(o.output);
        if (o.kind == OutputKind::none)
            return "-o " + o.output +
                   ": the name must end in .bin, .asm, .png, .bmp or a picture variable's "
                   ".92i, .9xi, .v2i, .89i";
        // --format beside -o is redundant but allowed when it agrees: "-o a.92i --format var"
        // passes, since both mean picture variables.
        if (!raw.format.empty() && kindOfName(raw.format) != o.kind)
            return "--format " + raw.format + " disagrees with -o " + o.output;
        // The extension names the calculator when --calc does not.
        if (std::optional<real::CalcModel> model = calcOfExtension(extensionOf(o.output))) {
            // raw.calc, not o.calc, tells whether the user chose: "-o a.89i" alone selects the
            // TI-89, but with "--calc ti92" it is refused.
            if (raw.calc.empty()) {
                o.calc = *model;
            } else if (*model != o.calc) {
                return "-o " + o.output + ": " + extensionOf(o.output) + " is a picture of the " +
                       calcName(*model) + "; --calc " + calcName(o.calc) + " takes " +
                       real::pictureExtension(o.calc);
            }
        }
    } else if (!o.outputDir.empty()) {
        // A folder has no extension to go by, so the kind must be named.
        if (raw.format.empty()) return "-d needs --format bin, asm, png, bmp or var";
        o.kind = kindOfName(raw.format);
        if (o.kind == OutputKind::none)
            return "--format is bin, asm, png, bmp or var, not " + raw.format;
    } else if (!raw.format.empty()) {
        return "--format needs -d DIR";
    }
    // Writing a file, showing and the two ways of sending are the things that count as work;
    // without one of them a run would convert and drop the result.
    if (o.kind == OutputKind::none && !o.show && o.sendPort.empty() && o.sendVarPort.empty())
        return "nothing to do: give -o FILE, -d DIR --format KIND, --show or --send PORT";
    if (!o.sendVarPort.empty()) {
        // What is sent is what gets written, so a picture variable output is required even if
        // sending is the only aim.
        if (o.kind != OutputKind::picture)
            return "--send-var sends the picture variables it writes: give -o NAME" +
                   std::string(real::pictureExtension(o.calc));
        if (o.inputs.size() > 1) return "--send-var takes one input";
        if (!variablePortNamed(o.sendVarPort)) return sendVarPortRefusal(o.sendVarPort);
    }
    if (o.withViewer) {
        // The suggested extension must be one that the next test accepts, so for the ti92, which
        // has no viewer, the message names that of the ti92plus.
        if (o.kind != OutputKind::picture)
            return "--with-viewer goes beside picture variables: give -o NAME" +
                   std::string(real::pictureExtension(
                       o.calc == real::CalcModel::ti92 ? real::CalcModel::ti92plus : o.calc));
        if (o.calc == real::CalcModel::ti92)
            return "--with-viewer: the viewer runs on the ti92plus, v200 and ti89, not the ti92";
        if (!viewerBuilt())
            return "--with-viewer: this morvane-convert was built without the calculator viewer "
                   "(no m68k binutils)";
    }
    // Decoding shows what a BIN file holds, so options that would choose levels, framing or size
    // are refused rather than ignored. OutputKind::none is allowed for --show without a file.
    if (o.decode) {
        if (o.kind != OutputKind::none && o.kind != OutputKind::png)
            return "--decode writes PNG files only";
        if (!o.sendPort.empty()) return "--decode cannot --send";
        if (o.raw) return "--decode reads BIN files, not --raw ones";
        // o.planes may be set without --planes, as --thresholds derives it, so this test must come
        // after both are parsed.
        if (o.planes || o.thresholds || o.dither != DitherMode::none)
            return "--decode takes the levels the BIN file holds";
        if (!o.choices.isNeutral())
            return "--decode shows the BIN file as it is: no framing or tone options";
        if (o.measuredLevels) return "--decode shows the BIN file's levels: even or light grays";
        // o.calc holds a model even when the option is absent, so only the raw text shows that
        // --calc was given.
        if (!raw.calc.empty()) return "--decode takes the size the BIN file holds, not --calc";
    }
    if (!o.sendPort.empty()) {
        if (o.inputs.size() > 1) return "--send takes one input";
        // Parsed only for its error, so that a bad port name is reported before work starts; the
        // options keep the text, not the parsed port.
        PortChoice port = parsePort(o.sendPort);
        if (!port.error.empty()) return "--send " + port.error;
    }
    const bool asmOut = o.kind == OutputKind::asm_;
    if (!raw.description.empty() && !asmOut) return "--description goes with .asm output";
    if ((!raw.templateName.empty() || !o.templateDir.empty() || !raw.answers.empty()) && !asmOut)
        return "--template, --template-dir and --answer go with .asm output";
    // The layout was settled above, and its default, planes, passes this test; only an explicit
    // "--compress none" fails.
    if (!raw.templateName.empty() && o.compression == Compression::none)
        return "--template needs the bit stream: --compress planes or rows";
    // A line break or another control character would start lines of its own in the ASM-file.
    auto hasControl = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            // The cast matters where char is signed: the bytes of a UTF-8 letter such as é would
            // be negative, and so below 0x20, and accented text would be refused.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
    };
    if (hasControl(raw.description)) return "--description may not hold control characters";
    for (const std::string& a : raw.answers)
        if (hasControl(a)) return "--answer may not hold control characters";
    // Only the name given by -o is looked at here. The stem is tested in its CP437 form, and one
    // that has no such form skips this test.
    if (asmOut && !o.output.empty()) {
        std::optional<Text> stem = utf8ToCp437(stemOf(o.output));
        if (stem && !asmNameRefusal(*stem).empty())
            return "-o " + o.output +
                   ": the name of an .asm file stands in INCBIN \"...\", so no \" or control "
                   "characters";
    }
    std::optional<Text> description = utf8ToCp437(raw.description);
    if (!description) return "--description has letters the PC character set lacks";
    // Cut after the conversion, so that the limit counts CP437 characters: 200 letters é are 400
    // bytes in UTF-8 but 200 here, and are kept whole. Cutting earlier could also split a letter.
    o.description = description->substr(0, 255);
    std::optional<Text> templateName = utf8ToCp437(raw.templateName);
    if (!templateName) return "--template has letters the PC character set lacks";
    o.templateName = *templateName;
    // The order of the command line is kept, as an answer is matched to its question by position.
    for (const std::string& a : raw.answers) {
        std::optional<Text> answer = utf8ToCp437(a);
        if (!answer) return "--answer " + a + " has letters the PC character set lacks";
        o.answers.push_back(answer->substr(0, 255));
    }
    // Takes the options as a whole, so it stands after the calculator, planes, kind and texts have
    // been filled in.
    if (std::string refused = calcRefusal(o); !refused.empty()) return refused;
    if (o.scale < 1 || o.scale > 16) return "--scale is 1 to 16";
    if (raw.jobs < 0) return "--jobs is 1 or more";
    // cores may be 0 when the system cannot tell its number; the maximum with 1 keeps at least one
    // job.
    o.jobs = raw.jobs == 0 ? static_cast<int>(std::max(1u, cores)) : raw.jobs;
    return {};
}

}  // namespace

// Binds the options, parses, then runs check on the result. When finished is set, text is what to
// print, and the options are not to be used; otherwise they have passed the checks. Usage errors
// carry kExitUsage, while help and version leave the exit code at its default.
ParsedCommand parseCommandLine(int argc, const char* const* argv, unsigned cores) {
    ParsedCommand parsed;
    // CLI11 keeps references to the variables bound below and writes to them in parse, so parsed
    // and raw must live until then.
    ConvertOptions& o = parsed.options;
    Raw raw;
    CLI::App app{
        "Converts pictures to the gray planes of the TI-92: BIN files, assembly sources, "
        "PNG views of the calculator screen; shows them in the terminal or sends them "
        "over a link cable.",
        "morvane-convert"};
    app.set_version_flag("--version", kVersion);
    app.add_option(
           "inputs", o.inputs,
           "pictures (BMP, PNG, JPEG, GIF, WebP, TIFF, HEIC, AVIF, JPEG XL, PNM), RAW files with "
           "--raw, BIN files with "
           "--decode; - reads standard input")
        ->type_name("INPUT");
    app.add_option("--raw", raw.raw, "inputs are headerless 8-bit RAW files of this size")
        ->type_name("WIDTHxHEIGHT");
    // Bound to Raw because the range and the agreement with --thresholds and --level-grays are
    // judged in check, where 0 means not given.
    app.add_option("-p,--planes", raw.planes,
                   "1, 2 or 3 bit planes (2, 4 or 7 gray levels); "
                   "default as the menu's load command chooses")
        ->type_name("N");
    app.add_option(
           "--thresholds", raw.thresholds,
           "upper gray (0-255) of each level but the last, not decreasing; 1, 3 or 6 values")
        ->type_name("A,B,...");
    app.add_option("--dither", raw.dither,
                   "none, floyd-steinberg, atkinson or bayer (default none)")
        ->type_name("MODE");
    // The flags need no parsing and go straight into the choices, where check finds them through
    // isNeutral.
    app.add_flag("--fill", o.choices.framing.fill,
                 "cover the screen: the centred region of the screen's shape (the preview's F)");
    app.add_option("--crop", raw.crop,
                   "show this region, in pixels of the picture upright, turned and mirrored; "
                   "it is fitted to the screen, enlarged when smaller")
        ->type_name("X,Y,W,H");
    app.add_option("--rotate", raw.rotate, "turn clockwise by 90, 180 or 270 degrees (R)")
        ->type_name("DEGREES");
    app.add_flag("--mirror", o.choices.framing.mirror, "mirror left-right, after the turn (M)");
    app.add_option("--brightness", raw.brightness, "add -255 to 255 to every gray (B)")
        ->type_name("N");
    app.add_option("--contrast", raw.contrast,
                   "-100 to 100: percent more (or less) spread around gray 128 (C)")
        ->type_name("N");
    app.add_option("--gamma", raw.gamma, "0.1 to 10: gray g becomes 255 (g/255)^(1/G) (G)")
        ->type_name("G");
    app.add_flag("--auto-levels", o.choices.tone.autoLevels,
                 "stretch the grays so that 0.5 % of the pixels clip at each end (A)");
    app.add_flag("--invert", o.choices.tone.invert, "the grays inverted, last of the tone (I)");
    app.add_option("--gray", raw.gray,
                   "how colours become grays: average (of the coded red, green and blue; "
                   "default) or luminance (Rec. 709 weights in linear light)")
        ->type_name("RULE");
    app.add_option("--level-grays", raw.levelGrays,
                   "the grays the levels stand for in the views and the dithering: even (coded "
                   "steps; default), light (even steps in light) or the PC gray matching each "
                   "level, darkest first: 2, 4 or 7 rising values")
        ->type_name("GRAYS");
    app.add_option("--calc", raw.calc,
                   "the calculator: ti92 (default), ti92plus, v200 (240x128) or ti89 (160x100); "
                   "a picture variable's extension names it when this is absent")
        ->type_name("MODEL");
    app.add_option("-o,--output", o.output,
                   "the output for one input; its kind from the extension: "
                   ".bin, .asm (with its .bin beside), .png, .bmp, or the picture variables "
                   ".92i (TI-92), .9xi (TI-92 Plus), .v2i (Voyage 200), .89i (TI-89), one a "
                   "plane for 4 and 7 levels (NAME1, NAME2, ...)")
        ->type_name("FILE");
    app.add_option("-d,--output-dir", o.outputDir, "outputs named after their inputs in DIR")
        ->type_name("DIR");
    app.add_option("--format", raw.format,
                   "the kind of output with -d: bin, asm, png, bmp or var (the picture "
                   "variables of --calc)")
        ->type_name("KIND");
    app.add_option("--compress", raw.compress,
                   "BIN layout: none (plain), planes (bit stream plane after plane; default), "
                   "rows (bit stream row by row)")
        ->type_name("LAYOUT");
    app.add_option("--description", raw.description, "the .asm program's description")
        ->type_name("TEXT");
    app.add_option("--template", raw.templateName, "the .asm from this template of template/")
        ->type_name("NAME");
    app.add_option("--template-dir", o.templateDir,
                   "read the templates from DIR instead of template/")
        ->type_name("DIR");
    // One value per --answer: a vector option would otherwise go on taking the arguments after it,
    // inputs among them. TakeAll then gathers the repeats, so "--answer a --answer b" gives two
    // answers.
    app.add_option("--answer", raw.answers, "the answer to the template's next question (repeat)")
        ->type_name("TEXT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Written straight into the options; its range of 1 to 16 is tested in check, after parsing.
    app.add_option("--scale", o.scale, "PNG and terminal view: each calculator pixel N x N")
        ->type_name("N");
    app.add_flag("--test-card", o.testCard,
                 "the input is the test card: a band of each level (-p; 4 by default), "
                 "numbered, to find the PC grays that match the calculator's");
    app.add_flag("--decode", o.decode,
                 "inputs are BIN files: write (-o .png) or --show what they hold");
    app.add_flag("--show", o.show, "show the calculator view in the terminal");
    app.add_option("--graphics", raw.graphics, "--show through auto, sixel, kitty or blocks")
        ->type_name("KIND");
    app.add_option("--send", o.sendPort,
                   "send the picture to the calculator's GlimTAP: LPT1-LPT4, "
                   "COM1-COM4, USB1-USB4 (SilverLink), Emulator (the emulator's "
                   "virtual link) or a device path")
        ->type_name("PORT");
    app.add_option("--send-var", o.sendVarPort,
                   "send the picture variables -o writes to the calculator, stored without a "
                   "key press: LPT1-LPT4, COM1-COM4 (the gray serial cable; COM1:black for "
                   "the black one), USB1-USB4 (SilverLink), Emulator")
        ->type_name("PORT");
    app.add_flag("--with-viewer", o.withViewer,
                 "write the calculator viewer (viewer.9xz, .v2z, .89z) beside the picture "
                 "variables, and send it with them under --send-var");
    app.add_option("-j,--jobs", raw.jobs, "inputs converted at once (default: the number of cores)")
        ->type_name("N");
    app.add_flag("-q,--quiet", o.quiet, "no progress bar; failures are still named");
    app.add_flag("-v,--verbose", o.verbose,
                 "notes too: what was scaled to fit, what was sent over which port");
    app.footer(
        "Exit status: 0 when every input succeeded, 1 when some failed, 2 for a usage error.\n"
        "See morvane-convert(1).");
    // CLI11 reports help and version by exceptions derived from ParseError, so their handlers must
    // stand before the general one, or --help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.finished = true;
        parsed.text = app.help();
        return parsed;
    } catch (const CLI::CallForVersion& e) {
        parsed.finished = true;
        parsed.text = std::string(e.what()) + "\n";
        return parsed;
    } catch (const CLI::ParseError& e) {
        std::string line = e.what();
        // A message of several lines is joined by spaces before escapedText sees it, so the report
        // stays on one line.
        std::replace(line.begin(), line.end(), '\n', ' ');
        parsed.finished = true;
        parsed.exitCode = kExitUsage;
        parsed.text = "morvane-convert: " + escapedText(line) + " (see --help)\n";
        return parsed;
    }
    // Runs only after a successful parse, since it relies on the bound variables having their
    // final values. Its message may quote arguments as typed, hence the escaping before it is put
    // into text.
    std::string problem = check(raw, o, cores);
    if (!problem.empty()) {
        parsed.finished = true;
        parsed.exitCode = kExitUsage;
        parsed.text = "morvane-convert: " + escapedText(problem) + "\n";
    }
    return parsed;
}

}  // namespace mv::convert
