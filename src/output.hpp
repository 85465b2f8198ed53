// Writing the answers: each value in decimal and a line end, buffered, into a
// replacement of velmor.out (see replace.hpp), which only commit() puts in
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "replace.hpp"

namespace velmor {

class output {
 public:
  // Opens where the answers go; failure "cannot write <path>: <reason>".
  explicit output(std::string path);

  // Appends each value in decimal and a line end.
  void put(std::span<const std::int64_t> values);

  // The same, the text made on up to `threads` threads at once, each a run of
  // consecutive values, then written in order.
  void put(std::span<const std::int64_t> values, unsigned threads);

  // Writes what is buffered and puts the file in place.
  void commit();

 private:
  void flush();

  replacement file_;
  std::vector<char> buf_;
  std::size_t used_ = 0;
  std::vector<std::vector<char>> texts_;  // of each thread's run of values
  std::vector<std::size_t> lengths_;
};

}  // namespace velmor
