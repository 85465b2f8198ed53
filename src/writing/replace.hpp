// Replacing a file whole, so that a run that fails or is killed leaves it as
// it was. Where the bytes go is found first (target.hpp): a regular file, or
// nothing, gets a new file in the target's own directory, which only
// commit() renames onto the target; anything else is written straight.
//
// The new file: where the file system offers unnamed files (O_TMPFILE) it has
// no name until the commit, so no ending of the run, SIGKILL included, leaves
// anything behind; elsewhere it is a named `.NAME.XXXXXX`, removed on failure
// and on every catchable signal whose default ends the process, the signal
// then re-raised so that the exit status still tells which. A signal the
// caller left ignored stays ignored. The new file keeps the old one's
// permission bits (not setuid, setgid or sticky) and, when run as root, its
// owner and group; a new file gets 0666 under the umask. Other names of a
// hard-linked file keep the old contents. A FIFO opened straight waits in the
// constructor for its reader. "-" is standard output, written where it
// stands; its failures are "write error: <reason>".
//
// SIGXFSZ is ignored while a replacement lives, so that a write beyond the
// file size limit fails with EFBIG and is reported; the signals' dispositions
// are put back when it ends. At most one replacement may live at a time: the
// signal handler knows one name, and each puts back what it found.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/signals.hpp"

namespace velmor {

// How the new file is made: `unnamed` where the file system offers it (else
// named), or always `named`.
enum class temp_file { unnamed, named };

class replacement {
 public:
  // Opens where the bytes go; failure "cannot write <path>: <reason>", or
  // "cannot write <path>: cannot create a file in '<dir>': <reason>".
  // `sync`: the new file is flushed to the disk (fsync) before it is renamed
  // onto the target, and the target's directory after, so that a power cut
  // leaves the old file or the new one whole; a failed flush before the
  // rename keeps the old file.
  explicit replacement(std::string path, temp_file kind = temp_file::unnamed, bool sync = false);
  replacement(const replacement&) = delete;
  replacement& operator=(const replacement&) = delete;
  // Without a commit, the target stays as it was and the new file goes.
  ~replacement();

  // Writes all of [data, data + size).
  void write(const char* data, std::size_t size);

  // Writes all of [data, data + size) at `offset` of the new file, for
  // writers that fill it out of order.
  void write_at(const char* data, std::size_t size, std::uint64_t offset);

  // The new file's name while it has one (temp_file::named), else empty:
  // other processes may open it and write their parts with pwrite.
  [[nodiscard]] const std::string& temporary() const noexcept { return temp_; }

  // Where the bytes go, until the commit.
  [[nodiscard]] int descriptor() const noexcept { return fd_; }

  // Closes the new file and renames it onto the target. With `sync`, a failed
  // flush of the directory after the rename is "cannot flush the directory
  // of <path> ('<dir>'): <reason>": the target then holds the new contents,
  // which may not be on the disk.
  void commit();

 private:
  enum class mode { direct, unnamed, named };

  void open_direct();
  void copy_descriptor(int fd);
  void open_new(const std::string& dir, temp_file kind, const struct stat* old);
  void restore_handlers() noexcept;
  void discard() noexcept;
  [[noreturn]] void fail(int err);
  [[noreturn]] void fail(const std::string& what, int err);
  [[nodiscard]] int link_as(const std::string& name) const;
  [[nodiscard]] bool name_as_target();
  void name_temporary();
  void flush_directory();

  std::string path_;    // as given, for messages
  std::string target_;  // the file it names, links followed (see target.hpp)
  std::string temp_;    // the named file, while it exists
  std::string failed_;  // a failure's words before the reason, when not "cannot write <path>"
  mode mode_ = mode::direct;
  bool replaces_ = false;  // whether the target existed when the replacement began
  bool sync_ = false;
  int fd_ = -1;
  struct saved {
    int sig;
    struct sigaction act;
  };
  std::vector<saved> saved_;                 // dispositions to put back
  std::optional<signals::catcher> catcher_;  // while a named new file exists
};

// Writes all of [data, data + size) to `fd` at `offset` (pwrite, again after
// a short write or EINTR): 0, or the errno of the write that failed.
[[nodiscard]] int write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset) noexcept;

}  // namespace velmor
