/*
 * Builds the names and refusal texts for device files that could not be opened. openRefusal turns
 * an errno value into a cause, and for a permission error looks up the file's group so the user
 * learns which one to join.
 */
#include "platform/real/ports/DeviceOpen.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace mv::real {
namespace {

std::string groupOf(const std::string& path) {
    struct stat st {};
    // Group 0 counts as unknown, so the caller's usual group is named instead of root's.
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0) return {};
    group g{};
    group* found = nullptr;
    char buffer[1024];
    // An entry too long for the buffer also fails here and falls back to the usual group.
    if (::getgrgid_r(st.st_gid, &g, buffer, sizeof buffer, &found) != 0 || !found) return {};
    return found->gr_name;
}

}  // namespace

std::string deviceName(const std::string& label, const std::string& path) {
    return label.empty() ? path : label + " (" + path + ")";
}

std::string openRefusal(const std::string& name, const std::string& path, int error,
                        const char* usualGroup) {
    switch (error) {
        case EACCES:
        case EPERM: {
            std::string group = groupOf(path);
            return name + ": no permission, user not in group " +
                   (group.empty() ? usualGroup : group.c_str());
        }
        case ENOENT:
            return name + ": device not found";
        case EBUSY:
            return name + ": in use by another program";
        case ENXIO:
        case ENODEV:
        case EIO:
            return name + ": no hardware behind this device";
        default:
            return name + ": " + std::strerror(error);
    }
}

}  // namespace mv::real
