/*
 * Wraps open, pread and read so that errno becomes a failure; read_full loops over read_once,
 * which does the retrying and throwing for both.
 */
#include "scan/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure.hpp"

namespace velmor::scan {

int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

std::size_t read_once(const std::string& path, int fd, char* to, std::size_t room,
                      std::optional<std::uint64_t> offset) {
  for (;;) {
    const ssize_t got = offset ? ::pread(fd, to, room, static_cast<off_t>(*offset)) : ::read(fd, to, room);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw failure("cannot read " + path + ": " + std::strerror(errno));
  }
}

std::size_t read_full(const std::string& path, int fd, char* to, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t got = read_once(path, fd, to + done, size - done, offset + done);
    // A short read is not the end: only 0 bytes stops the loop early, so a file with 10 bytes left
    // gives 10 when 16 are asked for.
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace velmor::scan
