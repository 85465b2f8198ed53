// Every process's census put together: how many tokens velmor.in holds, and
// the marks from which a reader can start at any token.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpi/census.hpp"
#include "mpi/job.hpp"
#include "mpi/tokens.hpp"

namespace velmor::mpi {

class token_index {
 public:
  // Gathers the census of each process (its share of the bytes counted by
  // count_share). Collective.
  token_index(const job& j, const census& mine);

  std::uint64_t tokens() const noexcept { return tokens_; }

  // A cursor before token t: from the last mark at or before it, the tokens
  // between passed over. At the end of the file when t >= tokens().
  token_cursor at(const std::string& path, int fd, std::uint64_t t) const;

 private:
  std::vector<mark> marks_;  // tokens counted in the file, in order
  std::uint64_t tokens_ = 0;
};

}  // namespace velmor::mpi
