#include "mpi/rounds.hpp"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "mpi/balance.hpp"
#include "mpi/test_hold.hpp"
#include "reading/format.hpp"
#include "writing/decimal.hpp"

namespace velmor::mpi {
namespace {

// The processes whose slices a home query's range meets: first ... last,
// none when first > last. Found once, when the query is routed.
struct met_slices {
  std::uint32_t first = 1;
  std::uint32_t last = 0;
};

// A share of a round, read and routed, and its parts' minima once back.
struct outgoing {
  std::vector<query> home;      // the share's queries, as read
  std::vector<met_slices> met;  // of each home query
  std::vector<int> count;       // sub-queries to each process
  std::vector<int> start;
  std::vector<query> send;              // sub-queries grouped by process, in query order
  std::vector<wide> back;               // the exact minima of send
  std::vector<std::int32_t> back_line;  // with which: their lines, 0-based within the slice asked
};

// One process's buffers for the rounds, made once. Round k's share is in
// slot k % 2: while round k is answered, round k + 1's is read into the
// other slot once round k - 1's is combined from it.
struct round_buffers {
  outgoing slot[2];
  std::vector<int> recv_count;  // sub-queries from each
  std::vector<int> recv_start;
  std::vector<int> at;  // a read pointer a process
  std::vector<query> recv;
  std::vector<wide> minima;  // of recv
  std::vector<std::int64_t>
      lines;               // with which: of minima, 0-based in this process's slice (packed_32 for the exchange)
  std::vector<char> text;  // a round's answers, combined, until they are written
};

// The most bytes of an answer's text: 20 digits and a sign and a line end;
// with its line, a space and the line's 10 digits more.
[[nodiscard]] constexpr std::size_t answer_bytes(bool which) noexcept { return which ? 32 : 21; }

// The lines of the minima as 32-bit numbers (a slice holds fewer than 2^31
// lines), packed in place into the front of `lines` for the exchange: half
// the bytes sent and received, and the receiving slots half the memory.
[[nodiscard]] void* packed_32(std::vector<std::int64_t>& lines) {
  auto* const bytes = reinterpret_cast<unsigned char*>(lines.data());
  // Line i goes to bytes [4i, 4i + 4), below line i's own: every line is
  // read before it is written over.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto v = static_cast<std::int32_t>(lines[i]);
    std::memcpy(bytes + i * sizeof v, &v, sizeof v);
  }
  return bytes;
}

// The MPI datatype of a 16-byte value (a query, an exact minimum): 16 bytes,
// committed while this lives.
class datatype_16_bytes {
 public:
  datatype_16_bytes() {
    MPI_Type_contiguous(16, MPI_BYTE, &type_);
    MPI_Type_commit(&type_);
  }
  datatype_16_bytes(const datatype_16_bytes&) = delete;
  datatype_16_bytes& operator=(const datatype_16_bytes&) = delete;
  ~datatype_16_bytes() { MPI_Type_free(&type_); }
  [[nodiscard]] MPI_Datatype get() const noexcept { return type_; }

 private:
  MPI_Datatype type_{};
};

static_assert(sizeof(query) == 16 && sizeof(wide) == 16);

// Reads queries [from, to) into `home`. A bad token or a read failure is set
// in `mine`; the queries before it stay.
void read_share(const round_work& w, std::uint64_t from, std::uint64_t to, std::vector<query>& home, problem& mine) {
  home.clear();
  if (from == to) return;
  token_cursor in = w.index.at(w.path, w.fd, query_token(w.n, from));
  for (std::uint64_t j = from; j < to; ++j) {
    std::int64_t v[3] = {};
    for (unsigned f = 0; f < 3; ++f) {
      const std::uint64_t t = query_token(w.n, j) + f;
      const verdict got = in.next(32, v[f]);
      if (got != verdict::number) {
        const std::uint64_t at = got == verdict::end_of_file ? w.index.tokens() : t;
        const role what = role_of(at, w.n);
        mine.set(static_cast<std::int64_t>(at),
                 "velmor: " + bad_token_message(w.path, what.what, what.index, in.seen(), got));
        return;
      }
    }
    home.push_back(convert(static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                           static_cast<std::int32_t>(v[2]), static_cast<std::size_t>(w.n)));
  }
}

// The sub-queries of o.home, grouped by the process whose slice they meet;
// `at` holds a fill pointer a process.
void route(const round_work& w, int processes, outgoing& o, std::vector<int>& at) {
  assert(processes > 0 && at.size() == static_cast<std::size_t>(processes));
  o.count.assign(static_cast<std::size_t>(processes), 0);
  o.start.resize(static_cast<std::size_t>(processes));
  o.met.resize(o.home.size());
  for (std::size_t i = 0; i < o.home.size(); ++i) {
    const query& q = o.home[i];
    if (q.a >= q.b) {
      o.met[i] = {};
      continue;
    }
    o.met[i] = {static_cast<std::uint32_t>(w.lines.owner(q.a)), static_cast<std::uint32_t>(w.lines.owner(q.b - 1))};
    for (auto s = static_cast<int>(o.met[i].first); s <= static_cast<int>(o.met[i].last); ++s) {
      if (w.lines.lo(s) < w.lines.hi(s)) ++o.count[static_cast<std::size_t>(s)];
    }
  }
  int sum = 0;
  for (int s = 0; s < processes; ++s) {
    o.start[static_cast<std::size_t>(s)] = sum;
    sum += o.count[static_cast<std::size_t>(s)];
  }
  o.send.resize(static_cast<std::size_t>(sum));
  std::copy(o.start.begin(), o.start.end(), at.begin());
  for (std::size_t i = 0; i < o.home.size(); ++i) {
    const query& q = o.home[i];
    for (auto s = static_cast<int>(o.met[i].first); s <= static_cast<int>(o.met[i].last); ++s) {
      const std::uint64_t lo = w.lines.lo(s);
      const std::uint64_t hi = w.lines.hi(s);
      if (lo == hi) continue;
      o.send[static_cast<std::size_t>(at[static_cast<std::size_t>(s)]++)] = {
          static_cast<std::uint32_t>(std::max<std::uint64_t>(q.a, lo) - lo),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(q.b, hi) - lo), q.x};
    }
  }
}

// A home query's least part: the exact minimum and, with Which, its line,
// global, of equal minima the smallest number (-1 for no part).
struct least_part {
  wide value = INF;
  std::int64_t line = -1;
};

// The least of home query i's parts, each the next minimum back from its
// process, `at` holding a read pointer a process; INF and -1 when its range
// meets no slice.
template <bool Which>
[[nodiscard]] least_part least_of_parts(const round_work& w, const outgoing& o, std::size_t i, std::vector<int>& at) {
  least_part best;
  if (o.met[i].first > o.met[i].last) return best;
  best.value = none;
  for (auto s = static_cast<int>(o.met[i].first); s <= static_cast<int>(o.met[i].last); ++s) {
    if (w.lines.lo(s) == w.lines.hi(s)) continue;
    const auto k = static_cast<std::size_t>(at[static_cast<std::size_t>(s)]++);
    if constexpr (Which) {
      // The slices lie in the lines' order: a part's line is the slice's
      // first line on.
      const auto global = static_cast<std::int64_t>(w.lines.lo(s)) + o.back_line[k];
      if (o.back[k] < best.value || (o.back[k] == best.value && global < best.line)) best = {o.back[k], global};
    } else {
      best.value = std::min(best.value, o.back[k]);
    }
  }
  return best;
}

// Each home query's minimum from its parts' exact minima, reduced to 64 bits
// only now, written as velmor writes it; the text's length. With Which, each
// followed by the number of its line (least_of_parts), 1-based, 0 for none.
template <bool Which>
[[nodiscard]] std::size_t combine_as(const round_work& w, const outgoing& o, round_buffers& r) {
  std::vector<int>& at = r.at;
  assert(at.size() == o.start.size());
  std::copy(o.start.begin(), o.start.end(), at.begin());
  // The bytes decimal::to may write past the last.
  const std::size_t most = o.home.size() * answer_bytes(Which) + decimal::max_bytes;
  if (r.text.size() < most) r.text.resize(most);
  char* p = r.text.data();
  for (std::size_t i = 0; i < o.home.size(); ++i) {
    const least_part best = least_of_parts<Which>(w, o, i, at);
    p = decimal::to(p, reduce(best.value));
    if constexpr (Which) {
      *p++ = ' ';
      p = decimal::to(p, best.line + 1);
    }
    *p++ = '\n';
  }
  return static_cast<std::size_t>(p - r.text.data());
}

[[nodiscard]] std::size_t combine(const round_work& w, const outgoing& o, round_buffers& r) {
  return w.which ? combine_as<true>(w, o, r) : combine_as<false>(w, o, r);
}

// Round k's queries of `first` on: m of them.
struct round_span {
  std::uint64_t first;
  std::uint64_t m;
};

// A round's answers combined and waiting to be written, with their length;
// each process's length is known once the next exchange has gathered them.
struct waiting_text {
  bool held = false;
  std::uint64_t length = 0;
  std::uint64_t queries = 0;  // of the round, over all processes
};

// Round k's sub-queries (slot o) sent and this process's received, and every
// process's load of the round and length of the waiting text gathered
// (`gathered`: p pairs). Collective.
void send_subqueries(const job& j, MPI_Datatype type, bool which, outgoing& o, round_buffers& r,
                     const waiting_text& text, std::vector<std::uint64_t>& gathered) {
  const auto p = static_cast<std::size_t>(j.size());
  MPI_Alltoall(o.count.data(), 1, MPI_INT, r.recv_count.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int got = 0;
  for (std::size_t s = 0; s < p; ++s) {
    r.recv_start[s] = got;
    got += r.recv_count[s];
  }
  const std::uint64_t own[2] = {text.held ? text.length : 0, static_cast<std::uint64_t>(got)};
  gathered.resize(2 * p);
  MPI_Allgather(own, 2, MPI_UINT64_T, gathered.data(), 2, MPI_UINT64_T, MPI_COMM_WORLD);
  r.recv.resize(static_cast<std::size_t>(got));
  r.minima.resize(static_cast<std::size_t>(got));
  o.back.resize(o.send.size());
  if (which) {
    r.lines.resize(static_cast<std::size_t>(got));
    o.back_line.resize(o.send.size());
  }
  MPI_Alltoallv(o.send.data(), o.count.data(), o.start.data(), type, r.recv.data(), r.recv_count.data(),
                r.recv_start.data(), type, MPI_COMM_WORLD);
}

// The lengths and loads alone, in a step with no sub-queries. Collective.
void gather_lengths(const job& j, const waiting_text& text, std::vector<std::uint64_t>& gathered) {
  const std::uint64_t own[2] = {text.held ? text.length : 0, 0};
  gathered.resize(2 * static_cast<std::size_t>(j.size()));
  MPI_Allgather(own, 2, MPI_UINT64_T, gathered.data(), 2, MPI_UINT64_T, MPI_COMM_WORLD);
}

// The received sub-queries answered with this process's tree and their
// minima sent back into slot o, with `which` their lines too. Collective.
void answer_subqueries(MPI_Datatype type, bool which, outgoing& o, round_buffers& r, parallel_sweep& sweep,
                       const parallel::team& team) {
  if (which) {
    sweep.answer_exact(r.recv, r.minima, r.lines, team);
  } else {
    sweep.answer_exact(r.recv, r.minima, team);
  }
  MPI_Alltoallv(r.minima.data(), r.recv_count.data(), r.recv_start.data(), type, o.back.data(), o.count.data(),
                o.start.data(), type, MPI_COMM_WORLD);
  if (which) {
    MPI_Alltoallv(packed_32(r.lines), r.recv_count.data(), r.recv_start.data(), MPI_INT32_T, o.back_line.data(),
                  o.count.data(), o.start.data(), MPI_INT32_T, MPI_COMM_WORLD);
  }
}

// The waiting text written at its offset, after the `written` bytes of the
// rounds before it and the lengths of the processes before this one
// (`gathered`); `written` then counts its whole round. A failed write is
// left in `mine`.
void write_text(const job& j, const round_work& w, const round_buffers& r, waiting_text& text,
                std::span<const std::uint64_t> gathered, std::uint64_t& written, problem& mine) {
  if (!text.held) return;
  const auto me = static_cast<std::size_t>(j.rank());
  std::uint64_t offset = written;
  for (std::size_t s = 0; s < gathered.size() / 2; ++s) {
    if (s < me) offset += gathered[2 * s];
    written += gathered[2 * s];
  }
  try {
    w.out.write_at(r.text.data(), text.length, offset);
  } catch (const std::exception& e) {
    mine.set(problem::other, std::string("velmor: ") + e.what());
  }
  if (w.answered != nullptr) w.answered->fetch_add(text.queries, std::memory_order_relaxed);
  text.held = false;
}

// Round k's queries: round_queries of them from k * round_queries on, fewer
// in the last round.
round_span span_of(const round_work& w, std::uint64_t k) {
  const std::uint64_t first = k * round_queries;
  return {first, std::min(round_queries, w.queries - first)};
}

// This process's home share of round `at` (shares() of the loads) read into
// slot o and, when answering, routed at once, so that the exchange can start
// as soon as the round does. Failures are left in `mine`.
void read_round_share(const job& j, const round_work& w, round_span at, std::span<const std::uint64_t> load,
                      std::uint64_t load_of, bool answering, outgoing& o, round_buffers& r, problem& mine) {
  const auto me = static_cast<std::size_t>(j.rank());
  const std::vector<std::uint64_t> begin = shares(at.m, load, load_of);
  try {
    read_share(w, at.first + begin[me], at.first + begin[me + 1], o.home, mine);
    if (answering) route(w, j.size(), o, r.at);
  } catch (const std::bad_alloc&) {
    mine.set(problem::other, "velmor: out of memory reading the queries");
  } catch (const std::exception& e) {
    mine.set(problem::other, std::string("velmor: ") + e.what());
  }
}

// The buffers, made once: a process's share is about a round over the
// processes, and grows as shares are evened out (shares()); the sweep when
// answering. Out of memory is left in `mine`.
void make_buffers(const round_work& w, std::size_t p, unsigned on_this_machine, bool answering, round_buffers& r,
                  std::optional<parallel_sweep>& sweep, problem& mine) {
  const std::uint64_t share = (round_queries + p - 1) / p;
  try {
    for (outgoing& o : r.slot) {
      o.home.reserve(share);
      if (answering) o.met.reserve(share);
      o.count.resize(p);
      o.start.resize(p);
      if (answering) {
        o.send.reserve(share * p);
        o.back.reserve(share * p);
        if (w.which) o.back_line.reserve(share * p);
      }
    }
    r.recv_count.resize(p);
    r.recv_start.resize(p);
    r.at.resize(p);
    if (answering) {
      r.recv.reserve(round_queries);
      r.minima.reserve(round_queries);
      if (w.which) r.lines.reserve(round_queries);
      r.text.resize(share * answer_bytes(w.which) + decimal::max_bytes);
      // The processes of this machine share its last-level cache: each
      // splits its tree's levels for its share of it.
      sweep.emplace(w.tr, w.team, round_queries, position_levels_here(w.tr, w.team.size(), on_this_machine));
    }
  } catch (const std::bad_alloc&) {
    mine.set(problem::other, "velmor: out of memory answering the queries");
  }
}

// A round's share (slot o, its minima back) combined into the waiting text,
// which must have been written; `queries` the round's over all processes.
void combine_into_text(const round_work& w, const outgoing& o, round_buffers& r, std::uint64_t queries,
                       waiting_text& text, round_tally& tally, problem& mine) {
  assert(!text.held);
  try {
    text = {true, combine(w, o, r), queries};
    tally.home += o.home.size();
  } catch (const std::bad_alloc&) {
    mine.set(problem::other, "velmor: out of memory answering the queries");
  }
}

}  // namespace

round_tally run_rounds(const job& j, const round_work& w, problem& mine) {
  const auto p = static_cast<std::size_t>(j.size());
  const auto me = static_cast<std::uint64_t>(j.rank());
  const datatype_16_bytes type;
  round_buffers r;
  round_tally tally;
  bool answering = w.answer;
  std::optional<parallel_sweep> sweep;
  make_buffers(w, p, static_cast<unsigned>(j.on_this_machine()), answering, r, sweep, mine);
  // The loads the shares follow: the sample's for the first round, then
  // those of the round being answered while the next is read.
  std::vector<std::uint64_t> load(p, 0);
  std::uint64_t load_of = 0;  // the queries of the round that `load` counts
  if (w.expected_load.size() == p) {
    std::copy(w.expected_load.begin(), w.expected_load.end(), load.begin());
    load_of = w.expected_of;
  }
  const std::uint64_t rounds = (w.queries + round_queries - 1) / round_queries;
  const auto read_round = [&](std::uint64_t k) {
    if (k < rounds && !(mine.failed() && mine.key < problem::other))
      read_round_share(j, w, span_of(w, k), load, load_of, answering, r.slot[k % 2], r, mine);
  };
  std::uint64_t written = 0;  // bytes of the rounds written before the waiting text
  waiting_text text;
  std::vector<std::uint64_t> gathered;  // a length and a load a process
  read_round(0);
  // Step k answers round k (while there is one), writes round k - 2 and
  // combines round k - 1: two steps past the last round write it.
  for (std::uint64_t k = 0; k < rounds + 2; ++k) {
    const std::int64_t key = agree(j, mine, false);
    if (key < problem::other) return tally;  // the first bad query: every share before it is read
    if (key != problem::none) answering = false;
    if (!answering) {
      read_round(k + 1);
      continue;
    }
    outgoing& now = r.slot[k % 2];
    if (k < rounds) {
      send_subqueries(j, type.get(), w.which, now, r, text, gathered);
    } else {
      gather_lengths(j, text, gathered);
    }
    // This process's home work, while the others answer: the text waiting
    // written, the last round combined into it, the next round read.
    write_text(j, w, r, text, gathered, written, mine);
    if (k >= 1 && k <= rounds) combine_into_text(w, r.slot[(k - 1) % 2], r, span_of(w, k - 1).m, text, tally, mine);
    if (k < rounds) {
      for (std::size_t s = 0; s < p; ++s) load[s] = gathered[2 * s + 1];
      load_of = span_of(w, k).m;
      tally.subqueries += load[me];
      read_round(k + 1);
      answer_subqueries(type.get(), w.which, now, r, *sweep, w.team);
    }
    // Round 0 is written at step 2.
    if (k == 2 && rounds > 1 && j.rank() == 0) hold_for_test("answering");
  }
  return tally;
}

}  // namespace velmor::mpi
