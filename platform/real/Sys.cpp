/*
 * Each wrapper asks injected() first. A refused call gives its failure result with errno set,
 * mostly without reaching the system; otherwise the global function of the same name runs. Where a
 * signal can cut a call short, the wrapper repeats it on EINTR, and other errors go back to the
 * caller with errno untouched. The fault is asked for once, outside that repeat, so an injected
 * EINTR reaches the caller as a failure. DeviceRequests sends its requests through the shared
 * Calls object.
 */
#include "platform/real/Sys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mv::real::sys {

int Calls::fault(const char*) {
    return 0;
}

// Setting errno here lets callers handle a made failure like a real one: if fault("write") gives
// ENOSPC, write() returns -1 with ENOSPC and writeAll() returns false.
bool Calls::injected(const char* call) {
    int e = fault(call);
    if (e == 0) return false;
    errno = e;
    return true;
}

namespace {
template <class F>
auto retrying(F f) {
    // Takes the callable's own result type, so an ssize_t count is not narrowed to int.
    decltype(f()) r;
    do r = f();
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

int Calls::open(const char* path, int flags, int mode) {
    if (injected("open")) return -1;
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// May return fewer bytes than asked, and 0 at the end of a file, so a caller that needs all n must
// loop.
ssize_t Calls::read(int fd, void* buffer, std::size_t n) {
    if (injected("read")) return -1;
    ssize_t r;
    do r = ::read(fd, buffer, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t Calls::write(int fd, const void* buffer, std::size_t n) {
    if (injected("write")) return -1;
    ssize_t r;
    do r = ::write(fd, buffer, n);
    while (r < 0 && errno == EINTR);
    return r;
}

bool Calls::writeAll(int fd, const void* buffer, std::size_t n) {
    const char* p = static_cast<const char*>(buffer);
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        // A result of 0 counts as failure, since going on without progress could loop forever;
        // errno is not set by it.
        if (r <= 0) return false;
        // With 10 bytes to write and 4 taken, p moves on by 4 and the next round asks for 6. Bytes
        // written before a failure stay in the file.
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

int Calls::ioctl(int fd, unsigned long request, void* argument) {
    if (injected("ioctl")) return -1;
    int r;
    do r = ::ioctl(fd, request, argument);
    while (r < 0 && errno == EINTR);
    return r;
}

int Calls::close(int fd) {
    if (injected("close")) {
        ::close(fd);
        return -1;
    }
    // Linux frees the descriptor even when close() reports EINTR, so a second try could close one
    // that another thread has just been given.
    return ::close(fd);
}

int Calls::poll(pollfd* fds, unsigned long count, int timeoutMs) {
    if (injected("poll")) return -1;
    int r = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (r < 0 && errno == EINTR) {
        // An interrupted poll() need not have filled these in, and a caller that sees 0 must not
        // find old events here.
        for (unsigned long i = 0; i < count; ++i) fds[i].revents = 0;
        return 0;
    }
    return r;
}

int Calls::tcgetattr(int fd, termios* settings) {
    if (injected("tcgetattr")) return -1;
    return ::tcgetattr(fd, settings);
}

int Calls::tcsetattr(int fd, int when, const termios* settings) {
    if (injected("tcsetattr")) return -1;
    int r;
    do r = ::tcsetattr(fd, when, settings);
    while (r < 0 && errno == EINTR);
    return r;
}

int Calls::tcflush(int fd, int queues) {
    if (injected("tcflush")) return -1;
    return ::tcflush(fd, queues);
}

bool Calls::isatty(int fd) {
    // A fault reads as "not a terminal", with only errno to tell the difference.
    if (injected("isatty")) return false;
    return ::isatty(fd) == 1;
}

int Calls::pipe2(int fds[2], int flags) {
    if (injected("pipe2")) return -1;
    return ::pipe2(fds, flags);
}

int Calls::fstat(int fd, struct stat* st) {
    if (injected("fstat")) return -1;
    return ::fstat(fd, st);
}

int Calls::stat(const char* path, struct stat* st) {
    if (injected("stat")) return -1;
    return ::stat(path, st);
}

int Calls::lstat(const char* path, struct stat* st) {
    if (injected("lstat")) return -1;
    return ::lstat(path, st);
}

// The result is a length and no ending zero is written, so callers must build the string from the
// count.
ssize_t Calls::readlink(const char* path, char* buffer, std::size_t size) {
    if (injected("readlink")) return -1;
    return ::readlink(path, buffer, size);
}

int Calls::flock(int fd, int operation) {
    if (injected("flock")) return -1;
    return retrying([&] { return ::flock(fd, operation); });
}

off_t Calls::lseek(int fd, off_t offset, int whence) {
    if (injected("lseek")) return -1;
    return ::lseek(fd, offset, whence);
}

int Calls::fcntl(int fd, int command, int argument) {
    if (injected("fcntl")) return -1;
    return retrying([&] { return ::fcntl(fd, command, argument); });
}

int Calls::faccessat(int folderFd, const char* path, int how, int flags) {
    if (injected("faccessat")) return -1;
    return ::faccessat(folderFd, path, how, flags);
}

int Calls::fchmod(int fd, mode_t mode) {
    if (injected("fchmod")) return -1;
    return retrying([&] { return ::fchmod(fd, mode); });
}

int Calls::fchown(int fd, uid_t owner, gid_t group) {
    if (injected("fchown")) return -1;
    return retrying([&] { return ::fchown(fd, owner, group); });
}

int Calls::fsync(int fd) {
    if (injected("fsync")) return -1;
    return retrying([&] { return ::fsync(fd); });
}

int Calls::syncfs(int fd) {
    if (injected("syncfs")) return -1;
    return retrying([&] { return ::syncfs(fd); });
}

int Calls::rename(const char* from, const char* to) {
    if (injected("rename")) return -1;
    return ::rename(from, to);
}

int Calls::unlink(const char* path) {
    if (injected("unlink")) return -1;
    return ::unlink(path);
}

// A size of 0 asks only for the length needed. If the list grows before the second call, ERANGE
// goes back to the caller, who has to ask again.
ssize_t Calls::flistxattr(int fd, char* names, std::size_t size) {
    if (injected("flistxattr")) return -1;
    return retrying([&] { return ::flistxattr(fd, names, size); });
}

ssize_t Calls::fgetxattr(int fd, const char* name, void* value, std::size_t size) {
    if (injected("fgetxattr")) return -1;
    return retrying([&] { return ::fgetxattr(fd, name, value, size); });
}

int Calls::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    if (injected("fsetxattr")) return -1;
    return retrying([&] { return ::fsetxattr(fd, name, value, size, flags); });
}

int DeviceRequests::request(int fd, unsigned long request, void* argument) {
    // Uses the shared Calls object, so faults of a Calls passed elsewhere do not apply here; a
    // test overrides request() instead.
    return systemCalls().ioctl(fd, request, argument);
}

Calls& systemCalls() {
    // Built on first use, so it is ready even for callers that run during static initialization.
    static Calls system;
    return system;
}

DeviceRequests& systemRequests() {
    static DeviceRequests system;
    return system;
}

}  // namespace mv::real::sys
