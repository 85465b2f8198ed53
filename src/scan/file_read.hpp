// The reads every tokenizer makes of velmor.in. A read interrupted by a
// signal is made again; one that fails is "cannot read <path>: <reason>",
// `path` being the file as messages name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmor::scan {

// `path` opened for reading (close-on-exec): its descriptor. Failure "cannot
// open <path>: <reason>".
[[nodiscard]] int open_for_reading(const std::string& path);

// Bytes [offset, offset + size) of the open file fd into `to`, with pread,
// read until they are all there or the file ends: how many were read.
[[nodiscard]] std::size_t read_full(const std::string& path, int fd, char* to, std::size_t size, std::uint64_t offset);

// One read of up to `room` bytes into `to`: with pread at `*offset` when
// there is one, else with read(2) from where fd stands (a FIFO, a device, a
// terminal, standard input). How many were read, 0 at the end of the file
// (or when room is 0).
[[nodiscard]] std::size_t read_once(const std::string& path, int fd, char* to, std::size_t room,
                                    std::optional<std::uint64_t> offset);

}  // namespace velmor::scan
