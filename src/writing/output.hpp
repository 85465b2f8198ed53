// Writing the answers: each value in decimal and a line end, into a
// replacement of velmor.out (see replace.hpp), which only commit() puts in
// place.
//
// Every put() has written all its values when it returns, so that what a FIFO
// or a device has received is the same for every team: the answers of the
// batches put so far. On a team of several threads the text is made on the
// threads, in parts, then written in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "envelope/types.hpp"
#include "parallel/parallel.hpp"
#include "writing/replace.hpp"

namespace velmor {

class output {
 public:
  // Opens where the answers go; failure "cannot write <path>: <reason>".
  // `sync`: see replacement. `tracker`, when not null: the progress, whose
  // line is taken off the terminal while answers are written to that
  // terminal.
  explicit output(std::string path, const parallel::team& team = parallel::one(), bool sync = false,
                  progress* tracker = nullptr);

  // The most memory an output on a team of `threads` holds for its text.
  [[nodiscard]] static std::size_t bytes_bound(unsigned threads) noexcept;

  // Writes each value in decimal and a line end, after those put before.
  void put(std::span<const std::int64_t> values);
  // Writes each answer's value, a space and the 1-based number of its line
  // (0-based in the answer; -1, for no line, is written 0), and a line end.
  // Requires -1 <= line < 2^31.
  void put(std::span<const answer_line> answers);

  // Puts the file in place.
  void commit();

 private:
  // A: a value (put's first form) or an answer_line (its second).
  template <class A>
  void put_alone(std::span<const A> answers);
  template <class A>
  void put_on_team(std::span<const A> answers);
  template <class A>
  void put_as(std::span<const A> answers);

  const parallel::team& team_;
  replacement file_;
  progress* on_same_terminal_ = nullptr;        // the progress, when its terminal is written to
  std::vector<char> buf_;                       // on a team of one
  std::vector<std::unique_ptr<char[]>> texts_;  // on a team: each part's text, not zeroed
  std::vector<std::size_t> lengths_;
};

}  // namespace velmor
