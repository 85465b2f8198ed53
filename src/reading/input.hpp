// velmor.in read in order: the number of lines, the lines (first number the
// intercept, then the slope), the query count and the queries, l r k each. A
// number that is not what its place asks for fails with the file's line, what
// was expected there and what was found (the words in format.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "envelope/types.hpp"
#include "parallel/parallel.hpp"
#include "reading/format.hpp"
#include "reading/reader.hpp"
#include "reading/window_reader.hpp"

namespace velmor {

class input {
 public:
  // Opens `path` for reading, "-" being standard input; failure "cannot open
  // <path>: <reason>" ("cannot read -: <reason>"). Read as one stream, on the
  // calling thread.
  explicit input(std::string path);
  // The same, but a regular file is parsed on `team` (with window_reader, in
  // windows as `options` says, standard input from its offset on) when it
  // has more than one thread; anything else is read as one stream. `team`
  // must outlive the input.
  input(std::string path, const parallel::team& team, window_options options = {});

  // The line count and the lines.
  std::vector<abc> read_lines();
  // The number of queries; 0 or less means none.
  std::int32_t read_query_count();
  // The next out.size() queries, the first of them query number
  // `first_number`, each made the lines [l - 1, r) clipped to the n that
  // exist, at x = k - 1.
  void read_queries(std::span<query> out, std::int64_t first_number, std::size_t n);

 private:
  // Which reader it is, chosen once: each call above dispatches on it once
  // and then reads through that reader's inline next().
  std::variant<std::monostate, reader, window_reader> in_;
};

}  // namespace velmor
