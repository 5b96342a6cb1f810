#include "import/libraries/JpegErrors.h"

#include <jerror.h>

namespace mv {
namespace {

[[noreturn]] void leave(j_common_ptr session) {
    auto* errors = reinterpret_cast<JpegErrors*>(session->err);
    errors->manager.format_message(session, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings of damage end the session; libjpeg would go on and make a gray patch of it.
void warn(j_common_ptr session, int level) {
    if (level >= 0) return;  // trace messages
    if (const char* damage = jpegDamage(*session->err)) failJpeg(session, damage);
}

}  // namespace

jpeg_error_mgr* useJpegErrors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leave;
    errors.manager.emit_message = warn;
    errors.manager.output_message = [](j_common_ptr) {};
    errors.message[0] = '\0';
    return &errors.manager;
}

const char* jpegDamage(const jpeg_error_mgr& warning) {
    switch (warning.msg_code) {
        case JWRN_JPEG_EOF:
            return "file cut short";
        case JWRN_HIT_MARKER:
            return "image data cut short";
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
            return "damaged image data";
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            return "damaged scans";
        case JWRN_EXTRANEOUS_DATA: {
            // Before a restart marker the interval held more than it decoded to: damage.
            // Elsewhere (between header segments, after a scan) encoders leave padding
            // and vendor bytes in pictures that are whole.
            const int marker = warning.msg_parm.i[1];
            return marker >= 0xD0 && marker <= 0xD7 ? "damaged image data" : nullptr;
        }
        default:
            // JFIF revision, unknown Adobe transform, a bad ICC chunk (the profile is left
            // out): the pixels are whole.
            return nullptr;
    }
}

void failJpeg(j_common_ptr session, const char* message) {
    auto* errors = reinterpret_cast<JpegErrors*>(session->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(errors->jump, 1);
}

}  // namespace mv
