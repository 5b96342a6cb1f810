// The module's one export: picture variable files through libtifiles2 and the
// link protocol through libticalcs2. The libraries start on the first call.
#include <glib.h>
#include <ticables.h>
#include <time.h>
// The character set header spells C's restrict, which C++ calls __restrict.
#define restrict __restrict
#include <ticalcs.h>
#include <tifiles.h>
#undef restrict

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/real/ports/CalcLibrary.h"

namespace mv::real {
namespace {

// The type of a picture variable, the same on every model of the family.
constexpr std::uint8_t kPictureType = 0x10;
// The byte that closes a picture's data on the calculator (its type tag).
constexpr std::uint8_t kPictureTag = 0xDF;
// An assembly program's type and the tag that closes its data.
constexpr std::uint8_t kProgramType = 0x21;
constexpr std::uint8_t kProgramTag = 0xF3;
// A variable holds at most 65,535 bytes after its length word.
constexpr std::size_t kLargestProgram = 65535 - 3;
// The calculator's own limits for a picture.
constexpr int kLargestSide = 240;
constexpr int kLargestHeight = 128;
// After a transfer the calculator is still answering; a cable closed at once
// leaves it showing a link error that refuses every later request.
constexpr int kCloseDelayMs = 200;
// The library's waits for a byte, in tenths of a second.
constexpr int kTransferTenths = 20;
constexpr int kReadyTenths = 3;

void ignoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The libraries log through glib, which would write over the full-screen page,
// and their start sets the locale from the environment: the locale is put back.
void startLibraries() {
    static bool started = false;
    if (started) return;
    started = true;
    for (const char* domain : {"ticables", "tifiles", "ticalcs", "ticonv"}) {
        g_log_set_handler(
            domain,
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            ignoreLog, nullptr);
    }
    const char* current = std::setlocale(LC_ALL, nullptr);
    std::string saved = current ? current : "C";
    ticables_library_init();
    tifiles_library_init();
    ticalcs_library_init();
    std::setlocale(LC_ALL, saved.c_str());
}

::CalcModel libraryModel(CalcModel model) {
    switch (model) {
        case CalcModel::ti92:
            return CALC_TI92;
        case CalcModel::ti92plus:
            return CALC_TI92P;
        case CalcModel::v200:
            return CALC_V200;
        case CalcModel::ti89:
            return CALC_TI89;
    }
    return CALC_TI92;
}

// The first line of whichever library's text the code belongs to.
std::string errorText(int code) {
    char* message = nullptr;
    for (auto get : {ticalcs_error_get, tifiles_error_get, ticables_error_get}) {
        if (get(code, &message) == 0 && message) break;
        message = nullptr;
    }
    if (!message) return "calculator library error " + std::to_string(code);
    std::string text = message;
    g_free(message);
    text = text.substr(0, text.find('\n'));
    if (text.rfind("Msg: ", 0) == 0) text.erase(0, 5);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// A name the calculator takes as it is, in every encoding the libraries use.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 8 || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

std::size_t rowBytes(int width) {
    return static_cast<std::size_t>((width + 7) / 8);
}

void putWord(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Writes one variable main\`name` of `type`, whose data is `data`, as the
// file `path` of `model`, with a fixed comment.
ResultText writeVariable(CalcModel model, const std::string& name, std::uint8_t type,
                         const char* comment, const std::vector<std::uint8_t>& data,
                         const std::string& path) {
    startLibraries();
    FileContent* content = tifiles_content_create_regular(libraryModel(model));
    if (!content) return "cannot make a variable file";
    // A fixed comment: the library's own carries the date, and the same
    // picture must give the same file. The whole field is written to the file,
    // so none of the library's text may stay behind the shorter one.
    std::memset(content->comment, 0, sizeof content->comment);
    std::snprintf(content->comment, sizeof content->comment, "%s", comment);
    std::memset(content->default_folder, 0, sizeof content->default_folder);
    std::snprintf(content->default_folder, sizeof content->default_folder, "%s", "main");
    VarEntry* entry = tifiles_ve_create_alloc_data(static_cast<std::uint32_t>(data.size()));
    if (!entry) {
        tifiles_content_delete_regular(content);
        return "cannot make a variable entry";
    }
    std::snprintf(entry->folder, sizeof entry->folder, "%s", "main");
    std::snprintf(entry->name, sizeof entry->name, "%s", name.c_str());
    entry->type = type;
    entry->attr = ATTRB_NONE;
    entry->size = static_cast<std::uint32_t>(data.size());
    std::memcpy(entry->data, data.data(), data.size());
    int e = tifiles_content_add_entry(content, entry);
    if (e < 0) {
        tifiles_ve_delete(entry);
        tifiles_content_delete_regular(content);
        return "cannot add the variable to its file";
    }
    e = tifiles_file_write_regular(path.c_str(), content, nullptr);
    tifiles_content_delete_regular(content);
    if (e != 0) return path + ": " + errorText(e);
    return {};
}

ResultText writePicture(CalcModel model, const std::string& name, const PictureBits& bits,
                        const std::string& path) {
    if (!plainName(name)) return "picture variable name '" + name + "' is not a-z, 0-9, _ (1-8)";
    if (bits.width < 1 || bits.width > kLargestSide || bits.height < 1 ||
        bits.height > kLargestHeight)
        return "picture variable size " + std::to_string(bits.width) + "x" +
               std::to_string(bits.height) + " is not within 240x128";
    const std::size_t rowsSize = rowBytes(bits.width) * static_cast<std::size_t>(bits.height);
    if (bits.rows.size() != rowsSize) return "picture variable rows do not fill its size";
    // The variable's data as the calculator holds it: the length of what
    // follows, height, width, the rows, then the type tag.
    std::vector<std::uint8_t> data;
    putWord(data, 4 + rowsSize + 1);
    putWord(data, static_cast<std::size_t>(bits.height));
    putWord(data, static_cast<std::size_t>(bits.width));
    data.insert(data.end(), bits.rows.begin(), bits.rows.end());
    data.push_back(kPictureTag);
    return writeVariable(model, name, kPictureType, "Picture", data, path);
}

// The bytes of a file `write` writes: the library writes only to a named
// file, so one in a folder of our own.
ResultText fileBytesOf(const std::function<ResultText(const std::string&)>& write,
                       std::vector<std::uint8_t>& out) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-var.XXXXXX";
    if (!::mkdtemp(folder.data()))
        return "cannot make a temporary folder for the variable: " +
               std::string(std::strerror(errno));
    const std::string path = folder + "/variable";
    ResultText failure = write(path);
    if (failure.empty()) {
        std::ifstream in(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) failure = "cannot read back the variable file";
    }
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    return failure;
}

ResultText pictureFile(CalcModel model, const std::string& name, const PictureBits& bits,
                       std::vector<std::uint8_t>& out) {
    return fileBytesOf(
        [&](const std::string& path) { return writePicture(model, name, bits, path); }, out);
}

// An assembly program as the calculator holds it: the length of what follows,
// the code, an empty relocation table (its closing zero word) and the type tag.
ResultText programFile(CalcModel model, const std::string& name,
                       const std::vector<std::uint8_t>& code, std::vector<std::uint8_t>& out) {
    if (model == CalcModel::ti92) return "the TI-92 runs no assembly program variables";
    if (!plainName(name)) return "program variable name '" + name + "' is not a-z, 0-9, _ (1-8)";
    if (code.empty() || code.size() % 2 != 0 || code.size() > kLargestProgram)
        return "program code of " + std::to_string(code.size()) +
               " bytes is not an even size within the calculator's limit";
    std::vector<std::uint8_t> data;
    putWord(data, code.size() + 3);
    data.insert(data.end(), code.begin(), code.end());
    data.push_back(0);
    data.push_back(0);
    data.push_back(kProgramTag);
    return fileBytesOf(
        [&](const std::string& path) {
            return writeVariable(model, name, kProgramType, "Program", data, path);
        },
        out);
}

ResultText readPicture(CalcModel model, const std::string& path, PictureBits& out) {
    startLibraries();
    FileContent* content = tifiles_content_create_regular(libraryModel(model));
    if (!content) return "cannot make a variable file";
    int e = tifiles_file_read_regular(path.c_str(), content);
    ResultText failure;
    const VarEntry* picture = nullptr;
    for (unsigned i = 0; e == 0 && i < content->num_entries; ++i) {
        if (content->entries[i]->type == kPictureType) {
            picture = content->entries[i];
            break;
        }
    }
    if (e != 0) {
        failure = path + ": " + errorText(e);
    } else if (std::strcmp(tifiles_calctype2signature(content->model),
                           tifiles_calctype2signature(libraryModel(model))) != 0) {
        // Compared by signature, since the Voyage 200's files carry the TI-92 Plus's.
        failure = path + ": a variable file of another model";
    } else if (!picture || picture->size < 7) {
        failure = path + ": no picture variable";
    } else {
        const std::uint8_t* d = picture->data;
        out.height = d[2] << 8 | d[3];
        out.width = d[4] << 8 | d[5];
        const std::size_t rowsSize = rowBytes(out.width) * static_cast<std::size_t>(out.height);
        if (static_cast<std::size_t>(d[0] << 8 | d[1]) != 4 + rowsSize + 1 ||
            picture->size != 2 + 4 + rowsSize + 1)
            failure = path + ": the picture's size does not match its data";
        else
            out.rows.assign(d + 6, d + 6 + rowsSize);
    }
    tifiles_content_delete_regular(content);
    return failure;
}

void sleepMs(int milliseconds) {
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

class LibraryCalcLink final : public CalcLink {
  public:
    LibraryCalcLink(CableHandle* cable, CalcHandle* calc) : cable_(cable), calc_(calc) {
        idle_.start = idle_.stop = idle_.refresh = idle_.pbar = idle_.label = [] {};
        ticalcs_update_set(calc_, &idle_);
    }
    ~LibraryCalcLink() override {
        sleepMs(kCloseDelayMs);
        ticalcs_cable_detach(calc_);
        ticalcs_handle_del(calc_);
        ticables_handle_del(cable_);
    }

    ResultText ready() override {
        // A calculator still starting answers nothing: a short wait tries again sooner.
        ticables_options_set_timeout(cable_, kReadyTenths);
        ResultText r = result(ticalcs_calc_isready(calc_));
        ticables_options_set_timeout(cable_, kTransferTenths);
        return r;
    }

    ResultText sendVariable(const std::string& path, const TransferWatch& watch) override {
        // The library's callbacks take no argument: the watch of the one transfer under way.
        watching = &watch;
        CalcUpdate update{};
        update.start = update.stop = update.label = [] {};
        update.refresh = [] {
            if (watching->cancelled && watching->cancelled()) current->cancel = 1;
        };
        update.pbar = [] {
            if (current->max1 > 0 && watching->progress)
                watching->progress(
                    std::min(1.0, static_cast<double>(current->cnt1) / current->max1));
            if (watching->cancelled && watching->cancelled()) current->cancel = 1;
        };
        current = &update;
        ticalcs_update_set(calc_, &update);
        int e = ticalcs_calc_send_var2(calc_, MODE_NORMAL, path.c_str());
        ticalcs_update_set(calc_, &idle_);
        current = nullptr;
        watching = nullptr;
        return e ? errorText(e) : ResultText{};
    }

    ResultText variables(std::vector<CalcVariable>& out) override {
        GNode* vars = nullptr;
        GNode* apps = nullptr;
        int e = ticalcs_calc_get_dirlist(calc_, &vars, &apps);
        out.clear();
        for (GNode* folder = vars ? vars->children : nullptr; e == 0 && folder;
             folder = folder->next) {
            for (GNode* node = folder->children; node; node = node->next) {
                const auto* v = static_cast<const VarEntry*>(node->data);
                if (v) out.push_back({v->folder, v->name, v->type, v->size});
            }
        }
        ticalcs_dirlist_destroy(&vars);
        ticalcs_dirlist_destroy(&apps);
        return result(e);
    }

    ResultText receiveVariable(const CalcVariable& variable, const std::string& path) override {
        VarRequest request{};
        std::snprintf(request.folder, sizeof request.folder, "%s", variable.folder.c_str());
        std::snprintf(request.name, sizeof request.name, "%s", variable.name.c_str());
        request.type = static_cast<std::uint8_t>(variable.type);
        request.size = variable.size;
        int e = ticalcs_calc_recv_var2(calc_, MODE_NORMAL, path.c_str(), &request);
        return e ? path + ": " + errorText(e) : ResultText{};
    }

    ResultText receiveScreen(PictureBits& out) override {
        CalcScreenCoord coord{};
        coord.format = SCREEN_FULL;
        uint8_t* bitmap = nullptr;
        int e = ticalcs_calc_recv_screen(calc_, &coord, &bitmap);
        if (e != 0) return result(e);
        if (!bitmap) return "no screen received";
        out.width = static_cast<int>(coord.width);
        out.height = static_cast<int>(coord.height);
        out.rows.assign(bitmap, bitmap + rowBytes(out.width) * coord.height);
        ticalcs_free_screen(bitmap);
        return {};
    }

    ResultText sendKey(std::uint32_t key) override {
        return result(ticalcs_calc_send_key(calc_, key));
    }

  private:
    static ResultText result(int e) { return e ? errorText(e) : ResultText{}; }
    static inline const TransferWatch* watching = nullptr;
    static inline CalcUpdate* current = nullptr;
    CalcUpdate idle_{};

    CableHandle* cable_;
    CalcHandle* calc_;
};

::CableModel libraryCable(LinkCable cable) {
    switch (cable) {
        case LinkCable::parallel:
            return CABLE_PAR;
        case LinkCable::graySerial:
            return CABLE_GRY;
        case LinkCable::blackSerial:
            return CABLE_BLK;
        case LinkCable::silverLink:
            return CABLE_SLV;
        case LinkCable::emulator:
            return CABLE_TIE;
    }
    return CABLE_TIE;
}

ResultText openLink(CalcModel model, LinkCable kind, int port, const std::string& device,
                    std::unique_ptr<CalcLink>& out) {
    startLibraries();
    CableHandle* cable = ticables_handle_new(libraryCable(kind), static_cast<::CablePort>(port));
    if (!cable) return "the link library does not drive this cable";
    if (!device.empty()) {
        if (int e = ticables_cable_set_device(cable, device.c_str())) {
            ticables_handle_del(cable);
            return device + ": " + errorText(e);
        }
    }
    ticables_options_set_timeout(cable, kTransferTenths);
    CalcHandle* calc = ticalcs_handle_new(libraryModel(model));
    if (!calc) {
        ticables_handle_del(cable);
        return "the calculator library does not know this model";
    }
    if (int e = ticalcs_cable_attach(calc, cable)) {
        ticalcs_handle_del(calc);
        ticables_handle_del(cable);
        return errorText(e);
    }
    out = std::make_unique<LibraryCalcLink>(cable, calc);
    return {};
}

ResultText openEmulator(CalcModel model, int port, std::unique_ptr<CalcLink>& out) {
    return openLink(model, LinkCable::emulator, port, {}, out);
}

}  // namespace
}  // namespace mv::real

extern "C" __attribute__((visibility("default"))) const mv::real::CalcLibrary* mv_calc_library() {
    static const mv::real::CalcLibrary library{mv::real::writePicture, mv::real::readPicture,
                                               mv::real::pictureFile,  mv::real::openEmulator,
                                               mv::real::programFile,  mv::real::openLink};
    return &library;
}
