/*
 * Sends positioned writes down one of two routes, fixed by the constructor: the maker's
 * replacement in file_, or a descriptor another process opened by name. Writes on either route go
 * to explicit offsets, so processes need no shared file position. close() does nothing for the
 * maker and commit() nothing for the others, so all can follow one sequence: construct, write_at,
 * close, commit.
 */
#include "mpi/shared_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/failure.hpp"

namespace velmor::mpi {

shared_output::shared_output(std::string path, bool sync) : path_(std::move(path)), sync_(sync) {
  file_.emplace(path_, temp_file::named, sync);
}

shared_output::shared_output(std::string path, const std::string& name, bool sync)
    : path_(std::move(path)), sync_(sync) {
  do fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail(errno);
}

shared_output::~shared_output() {
  if (fd_ >= 0) ::close(fd_);
}

const std::string& shared_output::name() const { return file_->temporary(); }

void shared_output::fail(int err) {
  // The error arrives as an argument, so this close cannot change the reason reported.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  throw failure("cannot write " + path_ + ": " + std::strerror(err));
}

void shared_output::write_at(const char* data, std::size_t size, std::uint64_t offset) {
  if (file_) {
    file_->write_at(data, size, offset);
    return;
  }
  if (const int err = write_all_at(fd_, data, size, offset); err != 0) fail(err);
}

void shared_output::close() {
  if (file_ || fd_ < 0) return;
  if (sync_ && ::fsync(fd_) != 0) fail(errno);
  // fd_ is given up first, so that after a failed close neither fail() nor the destructor closes
  // the same number again.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) fail(errno);
}

void shared_output::commit() {
  if (file_) file_->commit();
}

bool replaceable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

}  // namespace velmor::mpi
