// Preloaded into velmor by the fault tests to stage what this kernel and file
// system never do: with VELMOR_SHIM_NO_TMPFILE set, open() of an unnamed file
// (O_TMPFILE) fails with EOPNOTSUPP, as on a file system without them; with
// VELMOR_SHIM_NO_EMPTY_PATH set, linkat() of a descriptor (AT_EMPTY_PATH)
// fails with ENOENT, as for a user without CAP_DAC_READ_SEARCH on older
// kernels; with VELMOR_SHIM_FAIL_DIRECTORY_FSYNC set, fsync() of a directory
// fails with EIO, as on a disk that fails once the file is renamed; with
// VELMOR_SHIM_OPENS set to a file, every path that open() is given is
// appended to that file, a line each, so that a test can count the opens.
// Everything else goes to the C library as it is.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool is_tmpfile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || is_tmpfile(flags) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

// `path` and a line end appended to the file VELMOR_SHIM_OPENS names, if
// set, opened with the C library's `name` (errno left as it was).
void log_open(const char* name, const char* path) {
  const char* log = std::getenv("VELMOR_SHIM_OPENS");
  if (log == nullptr) return;
  const int saved = errno;
  const int fd = next<int (*)(const char*, int, ...)>(name)(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // One write a line: lines of threads that open at once stay whole.
    char line[4096];
    const std::size_t size = std::min(std::strlen(path), sizeof line - 1);
    std::memcpy(line, path, size);
    line[size] = '\n';
    (void)!::write(fd, line, size + 1);
    ::close(fd);
  }
  errno = saved;
}

// The C library's `name` (open or open64), unless an unnamed file is refused.
int open_as(const char* name, const char* path, int flags, mode_t mode) {
  log_open(name, path);
  if (is_tmpfile(flags) && std::getenv("VELMOR_SHIM_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_as("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_as("open64", path, flags, mode);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if ((flags & AT_EMPTY_PATH) != 0 && std::getenv("VELMOR_SHIM_NO_EMPTY_PATH") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int fsync(int fd) {
  struct stat st {};
  if (std::getenv("VELMOR_SHIM_FAIL_DIRECTORY_FSYNC") != nullptr && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  static const auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

}  // extern "C"
