#include "writing/replace.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "base/signals.hpp"
#include "writing/target.hpp"

namespace velmor {
namespace {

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

replacement::replacement(std::string path, temp_file kind, bool sync) : path_(std::move(path)), sync_(sync) {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  saved_.push_back({SIGXFSZ, {}});
  ::sigaction(SIGXFSZ, &ign, &saved_.back().act);

  if (path_ == "-") failed_ = "write error";
  target where;
  if (const int err = find_target(path_, where); err != 0) fail(err);
  target_ = std::move(where.file);
  switch (where.how) {
    case target::way::own_descriptor:
      copy_descriptor(where.fd);
      return;
    case target::way::straight:
      open_direct();
      return;
    case target::way::replaced:
      replaces_ = where.exists;
      open_new(directory_of(target_), kind, where.exists ? &where.old : nullptr);
      return;
  }
}

void replacement::copy_descriptor(int fd) {
  mode_ = mode::direct;
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) fail(errno);
}

void replacement::open_direct() {
  mode_ = mode::direct;
  do fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail(errno);
}

void replacement::open_new(const std::string& dir, temp_file kind, const struct stat* old) {
  const auto cannot_create = [&](int err) {
    discard();
    throw failure("cannot write " + path_ + ": cannot create a file in '" + directory_for_message(dir) +
                  "': " + std::strerror(err));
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
    const signals::blocked no_signals;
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
  const signals::blocked no_signals;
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

void replacement::fail(int err) { fail(failed_.empty() ? "cannot write " + path_ : failed_, err); }

void replacement::fail(const std::string& what, int err) {
  discard();
  throw failure(what + ": " + std::strerror(err));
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

// The target's directory to the disk, so that the rename is there too. The
// rename is done: a failure says so, not that nothing was written.
void replacement::flush_directory() {
  const std::string dir = directory_of(target_);
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = fd < 0 ? errno : ::fsync(fd) == 0 ? 0 : errno;
  if (fd >= 0) ::close(fd);
  if (err != 0) fail("cannot flush the directory of " + path_ + " ('" + directory_for_message(dir) + "')", err);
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
  const signals::blocked no_signals;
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
