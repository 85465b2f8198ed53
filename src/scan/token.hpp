// What a token of velmor.in turned out to be, and how a message shows it:
// the words every tokenizer gives its caller.
#pragma once

#include <cstdint>
#include <string>

namespace velmor {

// What the next token turned out to be.
enum class verdict { number, end_of_file, not_a_number, out_of_range };

// The last token judged in full, as a message shows it.
struct token_seen {
  std::uint64_t line =
      0;             // its line; at the end of the file the last, if the file ends with a line end the one it ends
  std::string text;  // quoted, its first 40 bytes and "..." after a longer one; empty at the end of the file
};

}  // namespace velmor
