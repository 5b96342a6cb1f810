// libjpeg's error manager for every JPEG session of the program, its tests and its
// benchmarks: an error, or a warning that means damaged data, ends the session through
// a longjmp with a short message; nothing is ever printed.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// The JPEG headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace mv {

struct JpegErrors {
    jpeg_error_mgr manager;              // first: libjpeg hands back its address
    std::jmp_buf jump;                   // setjmp'd by the session before its first libjpeg call
    char message[JMSG_LENGTH_MAX] = {};  // why the session ended, without the format's name
};

// Sets up `errors` for a session to report to: `cinfo.err = useJpegErrors(errors);`.
jpeg_error_mgr* useJpegErrors(JpegErrors& errors);

// What a warning means for the picture: the message for damage, null for a harmless one.
const char* jpegDamage(const jpeg_error_mgr& warning);

// Ends the session (of the manager useJpegErrors set up) as an error does, with this message.
[[noreturn]] void failJpeg(j_common_ptr session, const char* message);

}  // namespace mv
