#include "output.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "decimal.hpp"
#include "io_buffer.hpp"

namespace velmor {

output::output(std::string path) : file_(std::move(path)), buf_(io_buffer_size) {}

void output::put(std::span<const std::int64_t> values) {
  char* p = buf_.data() + used_;
  char* const end = buf_.data() + buf_.size();
  for (const std::int64_t v : values) {
    if (end - p < static_cast<std::ptrdiff_t>(decimal::room + 1)) {
      used_ = static_cast<std::size_t>(p - buf_.data());
      flush();
      p = buf_.data();
    }
    p = decimal::to(p, v);
    *p++ = '\n';
  }
  used_ = static_cast<std::size_t>(p - buf_.data());
}

void output::put(std::span<const std::int64_t> values, unsigned threads) {
  // Each thread's run takes at most 2^14 values at a time, so that the text
  // takes little room; below a few thousand values threads cost more than
  // they save.
  constexpr std::size_t most = std::size_t{1} << 14;
  const std::size_t runs = std::min<std::size_t>(threads, values.size() / 4096);
  if (runs <= 1) {
    put(values);
    return;
  }
  flush();
  texts_.resize(runs);
  lengths_.resize(runs);
  for (std::vector<char>& text : texts_)
    text.resize(most * 21 + decimal::room);  // 20 characters and a line end a value
  for (std::size_t done = 0; done < values.size();) {
    const std::span<const std::int64_t> round = values.subspan(done, std::min(values.size() - done, runs * most));
    const auto at = [&](std::size_t r) { return round.size() * r / runs; };  // first value of run r
#pragma omp parallel for num_threads(runs) schedule(static)
    for (std::size_t r = 0; r < runs; ++r) {
      char* const start = texts_[r].data();
      char* p = start;
      for (std::size_t i = at(r); i < at(r + 1); ++i) {
        p = decimal::to(p, round[i]);
        *p++ = '\n';
      }
      lengths_[r] = static_cast<std::size_t>(p - start);
    }
    for (std::size_t r = 0; r < runs; ++r) file_.write(texts_[r].data(), lengths_[r]);
    done += round.size();
  }
}

void output::flush() {
  file_.write(buf_.data(), used_);
  used_ = 0;
}

void output::commit() {
  flush();
  file_.commit();
}

}  // namespace velmor
