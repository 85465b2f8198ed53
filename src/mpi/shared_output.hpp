// velmor.out written by every process of a job: one process makes the new
// file beside it (by velmor's rules: links followed, mode and owner kept,
// protected files refused), named so that the others can open it; each
// writes its answers at their offsets; once all have closed their part, the
// first commits it with velmor's rename. Without a commit the new file is
// removed (a job killed outright can leave it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "writing/replace.hpp"

namespace velmor::mpi {

class shared_output {
 public:
  // The process that makes the new file for `path`. Throws failure.
  shared_output(std::string path, bool sync);
  // A process that writes into `name`, made for `path`. Throws failure.
  shared_output(std::string path, const std::string& name, bool sync);
  shared_output(const shared_output&) = delete;
  shared_output& operator=(const shared_output&) = delete;
  ~shared_output();

  // The new file's name, for the other processes.
  const std::string& name() const;

  // Writes all of [data, data + size) at `offset`. Throws failure.
  void write_at(const char* data, std::size_t size, std::uint64_t offset);

  // A writing process's part flushed (with sync) and closed. Throws failure.
  void close();

  // The maker's commit, once every other process has closed its part.
  void commit();

 private:
  [[noreturn]] void fail(int err);

  std::string path_;
  std::optional<replacement> file_;  // the maker's
  int fd_ = -1;                      // another process's
  bool sync_ = false;
};

// Whether `path` (links followed) can be replaced by a job: a regular file or
// nothing there (a directory fails later with velmor's message).
bool replaceable(const std::string& path);

}  // namespace velmor::mpi
