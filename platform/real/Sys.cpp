#include "platform/real/Sys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace mv::real::sys {

std::function<int(const char*)> faultHook;

namespace {
bool injected(const char* call) {
    if (!faultHook) return false;
    int e = faultHook(call);
    if (e == 0) return false;
    errno = e;
    return true;
}
}  // namespace

int open(const char* path, int flags, int mode) {
    if (injected("open")) return -1;
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t read(int fd, void* buffer, std::size_t n) {
    if (injected("read")) return -1;
    ssize_t r;
    do r = ::read(fd, buffer, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t write(int fd, const void* buffer, std::size_t n) {
    if (injected("write")) return -1;
    ssize_t r;
    do r = ::write(fd, buffer, n);
    while (r < 0 && errno == EINTR);
    return r;
}

bool writeAll(int fd, const void* buffer, std::size_t n) {
    const char* p = static_cast<const char*>(buffer);
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

int ioctl(int fd, unsigned long request, void* argument) {
    if (injected("ioctl")) return -1;
    int r;
    do r = ::ioctl(fd, request, argument);
    while (r < 0 && errno == EINTR);
    return r;
}

int close(int fd) {
    if (injected("close")) return -1;
    return ::close(fd);
}

int poll(pollfd* fds, unsigned long count, int timeoutMs) {
    if (injected("poll")) return -1;
    int r = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (r < 0 && errno == EINTR) {
        for (unsigned long i = 0; i < count; ++i) fds[i].revents = 0;
        return 0;
    }
    return r;
}

int tcgetattr(int fd, termios* settings) {
    if (injected("tcgetattr")) return -1;
    return ::tcgetattr(fd, settings);
}

int tcsetattr(int fd, int when, const termios* settings) {
    if (injected("tcsetattr")) return -1;
    int r;
    do r = ::tcsetattr(fd, when, settings);
    while (r < 0 && errno == EINTR);
    return r;
}

int tcflush(int fd, int queues) {
    if (injected("tcflush")) return -1;
    return ::tcflush(fd, queues);
}

}  // namespace mv::real::sys
