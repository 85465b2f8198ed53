#include "output.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "decimal.hpp"
#include "failure.hpp"

namespace velmor {
namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 20;

// The temporary file's name, for the signal handler. This is the one piece of
// global state: a handler can reach nothing else. Written only while the
// signals are blocked.
char pending[4096];
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_and_reraise(int sig) {
  if (pending[0] != '\0') ::unlink(pending);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Blocks the cleanup signals for the life of the guard.
class signals_blocked {
 public:
  signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : cleanup_signals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;
  ~signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

output::output(std::string path) : path_(std::move(path)), buf_(buffer_size) {
  temp_ = directory_of(path_) + "." + base_of(path_) + ".XXXXXX";
  if (temp_.size() >= sizeof pending) fail(ENAMETOOLONG);
  // The answers take the place of the file as "w" would leave it: an existing
  // file's permissions, or those of a new file under the umask.
  mode_t mode = 0666;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  {
    const signals_blocked guard;
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    std::memcpy(pending, temp_.c_str(), temp_.size() + 1);
    for (const int sig : cleanup_signals) {
      struct sigaction act {};
      struct sigaction old {};
      sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // a signal ignored by the caller stays ignored
      act.sa_handler = remove_and_reraise;
      sigemptyset(&act.sa_mask);
      sigaction(sig, &act, nullptr);
    }
  }
  if (::fchmod(fd_, mode) != 0) fail(errno);
}

output::~output() { discard(); }

void output::discard() noexcept {
  const signals_blocked guard;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (pending[0] != '\0') {
    ::unlink(pending);
    pending[0] = '\0';
  }
}

void output::fail(int err) {
  discard();
  throw failure("cannot write " + path_ + ": " + std::strerror(err));
}

void output::put(std::span<const std::int64_t> values) {
  char* p = buf_.data() + used_;
  char* const end = buf_.data() + buf_.size();
  for (const std::int64_t v : values) {
    if (end - p < static_cast<std::ptrdiff_t>(decimal::room + 1)) {
      used_ = static_cast<std::size_t>(p - buf_.data());
      flush();
      p = buf_.data();
    }
    p = decimal::to(p, v);
    *p++ = '\n';
  }
  used_ = static_cast<std::size_t>(p - buf_.data());
}

void output::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t wrote = ::write(fd_, buf_.data() + done, used_ - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  used_ = 0;
}

void output::commit() {
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  const signals_blocked guard;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
  pending[0] = '\0';
}

}  // namespace velmor
