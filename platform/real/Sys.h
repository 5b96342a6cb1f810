// Thin wrappers over the system calls of the real backend: one place for
// EINTR retries, and a seam through which a test can make any of them fail.
// Signal handlers call the system directly: they must not run a test's faults.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

struct pollfd;
struct stat;
struct termios;

namespace mv::real::sys {

// The wrapped calls. The real backend's objects that make them take one by reference,
// the system's by default; a test passes its own whose fault() refuses calls.
class Calls {
  public:
    virtual ~Calls() = default;
    // Asked before each call with its name; an errno value other than 0 makes the
    // call fail with it. The system's never refuses.
    virtual int fault(const char* call);

    int open(const char* path, int flags, int mode = 0);
    ssize_t read(int fd, void* buffer, std::size_t n);
    ssize_t write(int fd, const void* buffer, std::size_t n);
    // Writes all bytes, retrying short writes; false on error.
    bool writeAll(int fd, const void* buffer, std::size_t n);
    int ioctl(int fd, unsigned long request, void* argument);
    // Never retried: the descriptor is gone either way, also when a fault is made.
    int close(int fd);
    // A signal ends the wait early with 0, as a time-out would, so callers re-check their clock.
    int poll(pollfd* fds, unsigned long count, int timeoutMs);
    int tcgetattr(int fd, termios* settings);
    int tcsetattr(int fd, int when, const termios* settings);
    int tcflush(int fd, int queues);
    bool isatty(int fd);
    int pipe2(int fds[2], int flags);

    int fstat(int fd, struct stat* st);
    int stat(const char* path, struct stat* st);
    int lstat(const char* path, struct stat* st);
    ssize_t readlink(const char* path, char* buffer, std::size_t size);
    // flock(2), waiting through signals.
    int flock(int fd, int operation);
    off_t lseek(int fd, off_t offset, int whence);
    int fcntl(int fd, int command, int argument);
    int faccessat(int folderFd, const char* path, int how, int flags);
    int fchmod(int fd, mode_t mode);
    int fchown(int fd, uid_t owner, gid_t group);
    int fsync(int fd);
    // Writes out everything cached of the file system that holds fd.
    int syncfs(int fd);
    int rename(const char* from, const char* to);
    int unlink(const char* path);

    // Extended attributes of an open file (ACLs and capabilities are among them).
    ssize_t flistxattr(int fd, char* names, std::size_t size);
    ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size);
    int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);

  private:
    bool injected(const char* call);
};
// The system's; it holds nothing, so one serves every object.
Calls& systemCalls();

// Where a parallel device's requests go: to the system through Calls::ioctl(), unless a
// test stands in for a device the machine does not have. Gives ioctl()'s result, errno
// set when -1.
class DeviceRequests {
  public:
    virtual ~DeviceRequests() = default;
    virtual int request(int fd, unsigned long request, void* argument);
};
// The system's; it holds nothing, so one serves every device.
DeviceRequests& systemRequests();

}  // namespace mv::real::sys
