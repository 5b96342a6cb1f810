// Preloaded into the emulator by the calculator tests: its file library checks
// a system image's marker one character past its end (the byte after it is
// never a NUL), refuses every image, and the emulator never starts. This is
// that check, comparing the marker's own length.
#include <cstdio>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int tifiles_file_has_tib_header(
    const char* filename) {
    static constexpr char kMarker[] = "Advanced Mathematics Software";
    constexpr std::size_t kAt = 22;
    constexpr std::size_t kLength = sizeof kMarker - 1;
    char head[kAt + kLength];
    std::FILE* f = filename ? std::fopen(filename, "rb") : nullptr;
    if (!f) return 0;
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head + kAt, kMarker, kLength) == 0;
}
