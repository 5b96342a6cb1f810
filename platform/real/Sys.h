// Thin wrappers over the system calls of the real backend: one place for
// EINTR retries, and a hook through which a test can make any of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

struct pollfd;
struct termios;

namespace mv::real::sys {

// When set, called before each wrapped call with its name; returning an errno
// value other than 0 makes the call fail with it.
extern std::function<int(const char* call)> faultHook;

int open(const char* path, int flags, int mode = 0);
ssize_t read(int fd, void* buffer, std::size_t n);
ssize_t write(int fd, const void* buffer, std::size_t n);
// Writes all bytes, retrying short writes; false on error.
bool writeAll(int fd, const void* buffer, std::size_t n);
int ioctl(int fd, unsigned long request, void* argument);
int close(int fd);  // never retried: the descriptor is gone either way
// A signal ends the wait early with 0, as a time-out would, so callers re-check their clock.
int poll(pollfd* fds, unsigned long count, int timeoutMs);
int tcgetattr(int fd, termios* settings);
int tcsetattr(int fd, int when, const termios* settings);
int tcflush(int fd, int queues);

}  // namespace mv::real::sys
