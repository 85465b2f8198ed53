#include "mpi/rounds.hpp"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "envelope/envelope.hpp"
#include "envelope/sweep.hpp"
#include "mpi/test_hold.hpp"
#include "reading/format.hpp"
#include "writing/decimal.hpp"

namespace velmor::mpi {
namespace {

// Loads scaled in 128 bits: a count times a round's queries.
__extension__ using u128 = unsigned __int128;

// A share of a round, read and routed.
struct outgoing {
  std::vector<query> home;  // the share's queries, as read
  std::vector<int> count;   // sub-queries to each process
  std::vector<int> start;
  std::vector<query> send;  // sub-queries grouped by process, in query order
};

// One process's buffers for a round, made once.
struct round_buffers {
  outgoing now;                 // this round's share
  outgoing ahead;               // the next round's, read while this one is answered
  std::vector<int> recv_count;  // sub-queries from each
  std::vector<int> recv_start;
  std::vector<int> at;  // a read pointer a process
  std::vector<query> recv;
  std::vector<wide> minima;  // of recv
  std::vector<wide> back;    // of send
  std::vector<char> text;
};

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
  for (const query& q : o.home) {
    if (q.a >= q.b) continue;
    const int last = w.lines.owner(q.b - 1);
    for (int s = w.lines.owner(q.a); s <= last; ++s) {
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
  for (const query& q : o.home) {
    if (q.a >= q.b) continue;
    const int last = w.lines.owner(q.b - 1);
    for (int s = w.lines.owner(q.a); s <= last; ++s) {
      const std::uint64_t lo = w.lines.lo(s);
      const std::uint64_t hi = w.lines.hi(s);
      if (lo == hi) continue;
      o.send[static_cast<std::size_t>(at[static_cast<std::size_t>(s)]++)] = {
          static_cast<std::uint32_t>(std::max<std::uint64_t>(q.a, lo) - lo),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(q.b, hi) - lo), q.x};
    }
  }
}

// Each home query's minimum from its parts' exact minima, reduced to 64 bits
// only now, written as velmor writes it; the text's length.
[[nodiscard]] std::size_t combine(const round_work& w, round_buffers& r) {
  std::vector<int>& at = r.at;
  assert(at.size() == r.now.start.size());
  std::copy(r.now.start.begin(), r.now.start.end(), at.begin());
  // 20 digits and a sign at most, a line end, and the bytes decimal::to may
  // write past the last.
  if (r.text.size() < r.now.home.size() * 21 + decimal::max_bytes)
    r.text.resize(r.now.home.size() * 21 + decimal::max_bytes);
  char* p = r.text.data();
  for (const query& q : r.now.home) {
    wide best = INF;
    if (q.a < q.b) {
      best = none;
      const int last = w.lines.owner(q.b - 1);
      for (int s = w.lines.owner(q.a); s <= last; ++s) {
        if (w.lines.lo(s) == w.lines.hi(s)) continue;
        best = std::min(best, r.back[static_cast<std::size_t>(at[static_cast<std::size_t>(s)]++)]);
      }
    }
    p = decimal::to(p, reduce(best));
    *p++ = '\n';
  }
  return static_cast<std::size_t>(p - r.text.data());
}

// Where each process's home share of a round's m queries begins (p + 1
// values), from the sub-queries each answered in the round before (`load`,
// of a round of `before` queries). A home query costs its process about what
// a sub-query does (reading, routing and writing it against a walk of the
// tree), so the shares even out the sum: a process that answers more reads
// fewer, none when it answers more than the even share of both. All equal
// in the first round.
[[nodiscard]] std::vector<std::uint64_t> shares(std::uint64_t m, std::span<const std::uint64_t> load,
                                                std::uint64_t before) {
  const std::size_t p = load.size();
  assert(p > 0);
  std::vector<std::uint64_t> begin(p + 1, m);
  std::vector<std::uint64_t> work(p, 0);  // load scaled to a round of m
  if (before > 0) {
    for (std::size_t s = 0; s < p; ++s) work[s] = static_cast<std::uint64_t>(static_cast<u128>(load[s]) * m / before);
  }
  // The level every busy process's work and share add up to: the processes
  // whose work alone reaches it read nothing, the others up to it.
  std::vector<bool> reads(p, true);
  std::uint64_t level = 0;
  for (bool changed = true; changed;) {
    changed = false;
    std::uint64_t sum = m;
    std::uint64_t count = 0;
    for (std::size_t s = 0; s < p; ++s) {
      if (reads[s]) {
        sum += work[s];
        ++count;
      }
    }
    level = sum / count;
    for (std::size_t s = 0; s < p; ++s) {
      if (reads[s] && work[s] >= level && count > 1) {
        reads[s] = false;
        changed = true;
        --count;
      }
    }
  }
  std::uint64_t at = 0;
  for (std::size_t s = 0; s < p; ++s) {
    begin[s] = at;
    if (reads[s]) at = std::min(m, at + level - work[s]);
  }
  // What the floors left goes to the last process that reads.
  for (std::size_t s = p; s-- > 0;) {
    if (reads[s]) {
      for (std::size_t t = s + 1; t < p; ++t) begin[t] = m;
      break;
    }
  }
  begin[p] = m;
  return begin;
}

// The round's home queries (routed) answered and written at their offsets, `written`
// bytes coming before the round; the bytes after it. `load` gets each
// process's count of sub-queries. between() runs once the sub-queries are
// sent, before this process answers its own: the next round is read there,
// so that a process that answers little reads while the others answer. A
// failed write is left in `mine`. Collective.
template <class Between>
[[nodiscard]] std::uint64_t answer_round(const job& j, const round_work& w, MPI_Datatype type, round_buffers& r,
                                         parallel_sweep& sweep, std::uint64_t written, std::span<std::uint64_t> load,
                                         Between&& between, problem& mine) {
  const auto p = static_cast<std::size_t>(j.size());
  const auto me = static_cast<std::uint64_t>(j.rank());
  outgoing& o = r.now;
  MPI_Alltoall(o.count.data(), 1, MPI_INT, r.recv_count.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int got = 0;
  for (std::size_t s = 0; s < p; ++s) {
    r.recv_start[s] = got;
    got += r.recv_count[s];
  }
  r.recv.resize(static_cast<std::size_t>(got));
  r.minima.resize(static_cast<std::size_t>(got));
  r.back.resize(o.send.size());
  MPI_Alltoallv(o.send.data(), o.count.data(), o.start.data(), type, r.recv.data(), r.recv_count.data(),
                r.recv_start.data(), type, MPI_COMM_WORLD);
  between();
  sweep.answer_exact(r.recv, r.minima, w.team);
  MPI_Alltoallv(r.minima.data(), r.recv_count.data(), r.recv_start.data(), type, r.back.data(), o.count.data(),
                o.start.data(), type, MPI_COMM_WORLD);
  const std::uint64_t own[2] = {combine(w, r), static_cast<std::uint64_t>(got)};
  std::vector<std::uint64_t> all(2 * p);
  MPI_Allgather(own, 2, MPI_UINT64_T, all.data(), 2, MPI_UINT64_T, MPI_COMM_WORLD);
  std::uint64_t offset = written;
  for (std::size_t s = 0; s < p; ++s) {
    if (s < me) offset += all[2 * s];
    written += all[2 * s];
    load[s] = all[2 * s + 1];
  }
  const std::uint64_t length = own[0];
  try {
    w.out.write_at(r.text.data(), length, offset);
  } catch (const std::exception& e) {
    mine.set(problem::other, std::string("velmor: ") + e.what());
  }
  return written;
}

}  // namespace

void run_rounds(const job& j, const round_work& w, problem& mine) {
  const auto p = static_cast<std::size_t>(j.size());
  const auto me = static_cast<std::uint64_t>(j.rank());
  const datatype_16_bytes type;
  round_buffers r;
  // A process's share is about a round over the processes; it grows as
  // shares are evened out (shares()).
  const std::uint64_t share = (round_queries + p - 1) / p;
  std::vector<std::uint64_t> load(p, 0);
  bool answering = w.answer;
  std::optional<parallel_sweep> sweep;
  try {
    for (outgoing* o : {&r.now, &r.ahead}) {
      o->home.reserve(share);
      o->count.resize(p);
      o->start.resize(p);
      if (answering) o->send.reserve(share * p);
    }
    r.recv_count.resize(p);
    r.recv_start.resize(p);
    r.at.resize(p);
    if (answering) {
      r.recv.reserve(round_queries);
      r.minima.reserve(round_queries);
      r.back.reserve(share * p);
      r.text.resize(share * 21 + decimal::max_bytes);
      sweep.emplace(w.tr, w.team, round_queries);
    }
  } catch (const std::bad_alloc&) {
    mine.set(problem::other, "velmor: out of memory answering the queries");
  }
  std::uint64_t written = 0;  // bytes of the rounds before
  // The shares of round k + 1 are read during round k, before its loads are
  // known: they follow the loads of round k - 1 (equal shares for the
  // first two rounds).
  std::uint64_t load_of = 0;  // the queries of the round that `load` counts
  const std::uint64_t rounds = (w.queries + round_queries - 1) / round_queries;
  const auto read_round = [&](std::uint64_t k) {
    if (k >= rounds || (mine.failed() && mine.key < problem::other)) return;
    const std::uint64_t first = k * round_queries;
    const std::uint64_t m = std::min(round_queries, w.queries - first);
    const std::vector<std::uint64_t> begin = shares(m, load, load_of);
    try {
      read_share(w, first + begin[me], first + begin[me + 1], r.ahead.home, mine);
      // Routed at once, so that the exchange can start as soon as the round does.
      if (answering) route(w, j.size(), r.ahead, r.at);
    } catch (const std::bad_alloc&) {
      mine.set(problem::other, "velmor: out of memory reading the queries");
    } catch (const std::exception& e) {
      mine.set(problem::other, std::string("velmor: ") + e.what());
    }
  };
  read_round(0);
  for (std::uint64_t k = 0; k < rounds; ++k) {
    const std::int64_t key = agree(j, mine, false);
    if (key < problem::other) return;  // the first bad query: every share before it is read
    if (key != problem::none) answering = false;
    std::swap(r.now, r.ahead);
    if (!answering) {
      read_round(k + 1);
      continue;
    }
    const std::uint64_t m = std::min(round_queries, w.queries - k * round_queries);
    written = answer_round(
        j, w, type.get(), r, *sweep, written, load, [&] { read_round(k + 1); }, mine);
    load_of = m;
    if (w.answered != nullptr) w.answered->fetch_add(m, std::memory_order_relaxed);
    if (k == 0 && rounds > 1 && j.rank() == 0) hold_for_test("answering");
  }
}

}  // namespace velmor::mpi
