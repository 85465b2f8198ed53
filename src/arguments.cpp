/*
 * Turns the words of a command line into one arguments value in a single left-to-right pass.
 * Errors are returned as action::bad with a message, and the first one ends the pass. Help and
 * version are only noted on the way and settled after the last word, so a bad argument anywhere
 * wins over them.
 */
#include "arguments.hpp"

#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include "parallel/parallel.hpp"

namespace velmor {
namespace {

// A thread count: digits only, 0 to 1024, 0 meaning every processor.
bool thread_count(const std::string& text, unsigned& threads) {
  unsigned v = 0;
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), last, v);
  // from_chars takes no sign or leading space for an unsigned, reports overflow in ec, and stops
  // early at "4x", which ptr != last catches. On failure threads keeps its value.
  if (text.empty() || ec != std::errc{} || ptr != last || v > max_threads) return false;
  threads = v == 0 ? std::min(parallel::processors(), max_threads) : v;
  return true;
}

}  // namespace

arguments parse_arguments(const std::vector<std::string>& args) {
  arguments a;
  const auto bad = [&a](const std::string& message) {
    a.what = arguments::action::bad;
    a.error = message;
    return a;
  };
  bool help = false;
  bool version = false;
  bool options = true;  // until "--"
  bool named_input = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is an operand, and after "--" so is "-j".
    if (!options || arg == "-" || !arg.starts_with("-")) {
      if (named_input) return bad("extra operand '" + arg + "'");
      a.input = arg;
      named_input = true;
      continue;
    }
    if (arg == "--") {
      options = false;
    } else if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--sync") {
      a.sync = true;
    } else if (arg == "--progress") {
      a.progress = true;
    } else if (arg == "-o" || arg == "--output" || arg.starts_with("--output=") || arg.starts_with("-o")) {
      std::string name;
      if (arg == "-o" || arg == "--output") {
        // With no word left, name stays empty and meets the same error as "--output=".
        if (i + 1 < args.size()) name = args[++i];
      } else {
        // Skips "--output=" (9) or "-o" (2): "-oans" gives "ans".
        name = arg.substr(arg.starts_with("--") ? 9 : 2);
      }
      if (name.empty()) return bad("option '" + arg.substr(0, arg.starts_with("--") ? 8 : 2) + "' needs a file name");
      a.output = name;
    } else {
      std::string count;
      if (arg == "-j" || arg == "--threads") {
        if (i + 1 == args.size()) return bad("invalid thread count '' (" + arg + " needs a number)");
        count = args[++i];
      } else if (arg.starts_with("--threads=")) {
        count = arg.substr(10);
      } else if (arg.starts_with("-j")) {
        count = arg.substr(2);
      } else {
        return bad("unrecognized argument '" + arg + "'");
      }
      // A later count replaces an earlier one, but each must be valid.
      if (!thread_count(count, a.threads)) return bad("invalid thread count '" + count + "'");
    }
  }
  if (help) {
    a.what = arguments::action::help;
  } else if (version) {
    a.what = arguments::action::version;
  }
  return a;
}

}  // namespace velmor
