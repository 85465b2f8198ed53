// Writing velmor.out so that a failed run loses nothing: the answers go to a
// temporary file in the same directory, renamed onto velmor.out only by
// commit(). Without a commit the temporary file is removed, also when the run
// is ended by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmor {

class output {
 public:
  // Creates the temporary file beside `path`; failure "cannot write <path>: <reason>".
  explicit output(std::string path);
  output(const output&) = delete;
  output& operator=(const output&) = delete;
  ~output();

  // Appends each value in decimal and a line end.
  void put(std::span<const std::int64_t> values);

  // Writes what is buffered, closes the file and renames it onto the target.
  void commit();

 private:
  void flush();
  void discard() noexcept;
  [[noreturn]] void fail(int err);

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t used_ = 0;
};

}  // namespace velmor
