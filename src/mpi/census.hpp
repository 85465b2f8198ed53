// The first pass over velmor.in: each process counts the tokens that begin in
// its share of the bytes and the line ends there, and marks every so many
// tokens with its place, so that any process can later start reading at any
// token (a mark's place and a short skip).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/place.hpp"

namespace velmor::mpi {

// Token `token` (counted in the share, later in the file) begins at `at`.
struct mark {
  std::uint64_t token = 0;
  place at;
};

struct census {
  std::uint64_t tokens = 0;     // that begin in the share
  std::uint64_t line_ends = 0;  // in the share's bytes (a CR LF split at its start counted before it)
  std::vector<mark> marks;      // tokens 0, every, 2 * every, ... of the share; lines counted from its start
};

// One mark every this many tokens: a reader starting at token t skips fewer
// than this many.
inline constexpr std::uint64_t mark_every = std::uint64_t{1} << 14;

// Counts the bytes [begin, end) of `fd` (the regular file `path`). A token
// begins at a byte that is not white space after one that is (or at the start
// of the file).
census count_share(const std::string& path, int fd, std::uint64_t begin, std::uint64_t end);

}  // namespace velmor::mpi
