#include "writing/target.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmor {
namespace {

// What the link at `path` holds, into `link_to`; or -1 with errno.
int read_link(const std::string& path, std::string& link_to) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t len = ::readlink(path.c_str(), buf.data(), buf.size());
    if (len < 0) return -1;
    if (static_cast<std::size_t>(len) < buf.size()) {
      buf.resize(static_cast<std::size_t>(len));
      link_to = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

// Whether `path` names an open descriptor rather than a place in a directory:
// /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N, /dev/fd/N and
// /dev/stdin, /dev/stdout, /dev/stderr. Such a link is the caller's open
// file: renaming a new file over what it names would cut the caller off.
bool names_a_descriptor(const std::string& path) {
  const auto digits_only = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view p(path);
  if (p == "/dev/stdin" || p == "/dev/stdout" || p == "/dev/stderr") return true;
  if (p.starts_with("/dev/fd/")) return digits_only(p.substr(8));
  if (!p.starts_with("/proc/")) return false;
  const std::string_view rest = p.substr(6);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view who = rest.substr(0, slash);
  if (who != "self" && who != "thread-self" && !digits_only(who)) return false;
  const std::string_view tail = rest.substr(slash + 1);
  return tail.starts_with("fd/") && digits_only(tail.substr(3));
}

// The descriptor of this process that `path` names (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N), or -1. Written through a copy of
// it, such a file is written where the descriptor stands, as `-` would be,
// not opened anew from its start.
int own_descriptor(const std::string& path) {
  const std::string_view p(path);
  if (p == "/dev/stdin") return STDIN_FILENO;
  if (p == "/dev/stdout") return STDOUT_FILENO;
  if (p == "/dev/stderr") return STDERR_FILENO;
  std::string_view number;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    if (p.starts_with(prefix)) number = p.substr(prefix.size());
  }
  int fd = -1;
  const char* last = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), last, fd);
  return !number.empty() && ec == std::errc{} && ptr == last ? fd : -1;
}

// Follows `path` through its symbolic links as open() would; `found` tells
// whether the end exists, `st` then describes it; `descriptor` that a link
// on the way names an open descriptor (where the following stops). Links in
// /proc that name directories (/proc/self/cwd, /proc/PID/root) are followed
// like any other. Returns 0 or an errno.
int follow(std::string& path, struct stat& st, bool& found, bool& descriptor) {
  constexpr int max_links = 40;  // as the kernel allows
  descriptor = false;
  for (int hops = 0; hops <= max_links; ++hops) {
    if (names_a_descriptor(path)) {
      descriptor = true;
      found = true;
      return 0;
    }
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      found = false;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      found = true;
      return 0;
    }
    std::string link_to;
    if (read_link(path, link_to) != 0) return errno;
    if (link_to.empty() || link_to.front() != '/') link_to.insert(0, directory_of(path));
    path = std::move(link_to);
  }
  return ELOOP;
}

// Whether the rename cannot replace the file at `path`, which `st` describes:
// EPERM for an append-only or immutable file, or one in a sticky directory
// that neither belongs to the user nor lies in the user's directory (root
// aside); 0 when it can, or when that cannot be told (the flags then go
// unread, and the rename reports at the end as it would).
int unreplaceable(const std::string& path, const struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) return EPERM;
  }
  const uid_t me = ::geteuid();
  if (me == 0 || st.st_uid == me) return 0;
  const std::string dir = directory_of(path);
  struct stat d {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &d) != 0) return 0;
  return (d.st_mode & S_ISVTX) != 0 && d.st_uid != me ? EPERM : 0;
}

// Written straight: through a copy of the descriptor that `followed` (the
// path, or where its links lead) names when it is one of this process's, else
// opened by the path as given.
void written_straight(const std::string& followed, target& where) {
  if (const int own = own_descriptor(followed); own >= 0) {
    where.how = target::way::own_descriptor;
    where.fd = own;
  } else {
    where.how = target::way::straight;
  }
}

}  // namespace

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_for_message(const std::string& dir) {
  if (dir.empty()) return ".";
  if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
  return dir;
}

int find_target(const std::string& path, target& where) {
  where = target{};
  where.file = path;
  if (path == "-") {
    // Standard output: a stream, written as the answers come.
    where.how = target::way::own_descriptor;
    where.fd = STDOUT_FILENO;
    return 0;
  }
  struct stat st {};
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (!found && errno != ENOENT) return errno;
  if (found && S_ISDIR(st.st_mode)) return EISDIR;
  // Nothing to replace (a FIFO, a device): the bytes go straight in.
  if (found && !S_ISREG(st.st_mode)) {
    written_straight(path, where);
    return 0;
  }
  std::string end_path = path;
  struct stat end {};
  bool end_found = false;
  bool descriptor = false;
  if (const int err = follow(end_path, end, end_found, descriptor); err != 0) return err;
  // A link to an open descriptor (/dev/stdout to /proc/self/fd/1) names the
  // caller's open file, not a place in a directory: written straight, as the
  // shell would.
  if (descriptor || end_found != found || (found && (end.st_dev != st.st_dev || end.st_ino != st.st_ino))) {
    written_straight(end_path, where);
    return 0;
  }
  // The rename would replace a file the user may not write; refuse as `>` would.
  if (found && ::faccessat(AT_FDCWD, end_path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  // So would one that the rename cannot replace, though `>` could write it:
  // refused now, not found at the end of the run.
  if (found) {
    if (const int err = unreplaceable(end_path, end); err != 0) return err;
  }
  where.how = target::way::replaced;
  where.file = std::move(end_path);
  where.exists = found;
  if (found) where.old = st;
  return 0;
}

}  // namespace velmor
