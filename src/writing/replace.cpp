#include "writing/replace.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "base/signals.hpp"

namespace velmor {
namespace {

// "dir/" of "dir/name", "" of "name".
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory as a user would name it: "." for the current one.
std::string shown(const std::string& dir) {
  if (dir.empty()) return ".";
  if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
  return dir;
}

// The target of the link at `path`, or -1 with errno.
int read_link(const std::string& path, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t len = ::readlink(path.c_str(), buf.data(), buf.size());
    if (len < 0) return -1;
    if (static_cast<std::size_t>(len) < buf.size()) {
      buf.resize(static_cast<std::size_t>(len));
      target = std::move(buf);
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
    std::string target;
    if (read_link(path, target) != 0) return errno;
    if (target.empty() || target.front() != '/') target.insert(0, directory_of(path));
    path = std::move(target);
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

// Six letters or digits, fresh for each try.
std::string random_suffix() {
  constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without random bytes, the clock and the process tell tries apart.
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (6 * i));
  }
  std::string s(sizeof bytes, '\0');
  for (std::size_t i = 0; i < sizeof bytes; ++i) s[i] = letters[bytes[i] % (sizeof letters - 1)];
  return s;
}

// open() errors that say the file system has no unnamed files.
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

replacement::replacement(std::string path, temp_file kind, bool sync)
    : path_(std::move(path)), target_(path_), sync_(sync) {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  saved_.push_back({SIGXFSZ, {}});
  ::sigaction(SIGXFSZ, &ign, &saved_.back().act);

  if (path_ == "-") {
    // Standard output: a stream, written as the answers come.
    failed_ = "write error";
    copy_descriptor(STDOUT_FILENO);
    return;
  }
  struct stat st {};
  const bool found = ::stat(path_.c_str(), &st) == 0;
  if (!found && errno != ENOENT) fail(errno);
  if (found && S_ISDIR(st.st_mode)) fail(EISDIR);
  // Nothing to replace (a FIFO, a device): the bytes go straight in.
  if (found && !S_ISREG(st.st_mode)) {
    open_direct();
    return;
  }
  struct stat end {};
  bool end_found = false;
  bool descriptor = false;
  if (const int err = follow(target_, end, end_found, descriptor); err != 0) fail(err);
  // A link to an open descriptor (/dev/stdout to /proc/self/fd/1) names the
  // caller's open file, not a place in a directory: written straight, as the
  // shell would.
  if (descriptor || end_found != found || (found && (end.st_dev != st.st_dev || end.st_ino != st.st_ino))) {
    open_direct();
    return;
  }
  // The rename would replace a file the user may not write; refuse as `>` would.
  if (found && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) fail(errno);
  // So would one that the rename cannot replace, though `>` could write it:
  // refused now, not found at the end of the run.
  if (found) {
    if (const int err = unreplaceable(target_, end); err != 0) fail(err);
  }
  replaces_ = found;
  open_new(directory_of(target_), kind, found ? &st : nullptr);
}

void replacement::copy_descriptor(int fd) {
  mode_ = mode::direct;
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) fail(errno);
}

void replacement::open_direct() {
  if (const int own = own_descriptor(target_); own >= 0) {
    copy_descriptor(own);
    return;
  }
  mode_ = mode::direct;
  do fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail(errno);
}

void replacement::open_new(const std::string& dir, temp_file kind, const struct stat* old) {
  const auto cannot_create = [&](int err) {
    discard();
    throw failure("cannot write " + path_ + ": cannot create a file in '" + shown(dir) + "': " + std::strerror(err));
  };
  const std::string dir_path = dir.empty() ? std::string(".") : dir;
  if (kind == temp_file::unnamed) {
    // The kernel applies the umask to the mode.
    fd_ = ::open(dir_path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      mode_ = mode::unnamed;
    } else if (!no_unnamed_files(errno)) {
      cannot_create(errno);
    }
  }
  if (fd_ < 0) {
    mode_ = mode::named;
    const std::string stem = dir + "." + base_of(target_) + ".";
    if (stem.size() + 6 > signals::longest_name) cannot_create(ENAMETOOLONG);
    const signals::blocked guard;
    for (int tries = 0; fd_ < 0; ++tries) {
      std::string name = stem + random_suffix();
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temp_ = std::move(name);
      } else if (errno != EEXIST || tries == 100) {
        cannot_create(errno);
      }
    }
    signals::remove_on_signal(temp_);
    catcher_.emplace();
  }
  if (old != nullptr) {
    // Root can give the file back to its owner; a failure leaves it root's.
    if (::geteuid() == 0) (void)::fchown(fd_, old->st_uid, old->st_gid);
    if (::fchmod(fd_, old->st_mode & 0777) != 0) fail(errno);
  }
}

void replacement::restore_handlers() noexcept {
  catcher_.reset();
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) ::sigaction(it->sig, &it->act, nullptr);
  saved_.clear();
}

replacement::~replacement() { discard(); }

void replacement::discard() noexcept {
  const signals::blocked guard;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  if (mode_ == mode::named) signals::remove_on_signal("");
  restore_handlers();
}

void replacement::fail(int err) {
  discard();
  throw failure((failed_.empty() ? "cannot write " + path_ : failed_) + ": " + std::strerror(err));
}

void replacement::write(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd_, data + done, size - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
}

int write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

void replacement::write_at(const char* data, std::size_t size, std::uint64_t offset) {
  if (const int err = write_all_at(fd_, data, size, offset); err != 0) fail(err);
}

// Gives the unnamed file the name `name`: by its descriptor, or where that is
// refused (linkat with AT_EMPTY_PATH needs a capability on older kernels)
// through /proc/self/fd. 0 or an errno.
int replacement::link_as(const std::string& name) const {
  if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The target's directory to the disk, so that the rename is there too.
void replacement::flush_directory() {
  const std::string dir = directory_of(target_);
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) fail(err);
}

// Nothing to replace: the unnamed file takes the target's name in one call,
// and no other name ever exists. False, nothing done, when the target has
// appeared since the replacement began.
bool replacement::name_as_target() {
  const int err = link_as(target_);
  if (err == EEXIST) return false;
  if (err != 0) fail(err);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int close_err = errno;
    ::unlink(target_.c_str());
    fail(close_err);
  }
  return true;
}

// A name in the target's directory for the unnamed file, for the rename: a
// run ended between the two calls leaves that name.
void replacement::name_temporary() {
  const std::string stem = directory_of(target_) + "." + base_of(target_) + ".";
  for (int tries = 0; temp_.empty(); ++tries) {
    std::string name = stem + random_suffix();
    const int err = link_as(name);
    if (err == 0) {
      temp_ = std::move(name);
    } else if (err != EEXIST || tries == 100) {
      fail(err);
    }
  }
}

void replacement::commit() {
  const signals::blocked guard;
  if (sync_ && mode_ != mode::direct && ::fsync(fd_) != 0) fail(errno);
  if (mode_ == mode::unnamed && !replaces_ && name_as_target()) {
    if (sync_) flush_directory();
    restore_handlers();
    return;
  }
  if (mode_ == mode::unnamed) name_temporary();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  if (mode_ != mode::direct) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
    temp_.clear();
    if (sync_) flush_directory();
  }
  if (mode_ == mode::named) signals::remove_on_signal("");
  restore_handlers();
}

}  // namespace velmor
