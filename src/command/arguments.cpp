#include "command/arguments.hpp"

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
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
  if (text.empty() || ec != std::errc{} || ptr != last || v > max_threads) return false;
  threads = v == 0 ? std::min(parallel::processors(), max_threads) : v;
  return true;
}

enum class got { no, value, missing };

// Whether args[i] is the option `brief` or `full` and, if so, its value:
// attached ("-xV", "--full=V") or the next argument, which i then passes.
got option_value(const std::vector<std::string>& args, std::size_t& i, std::string_view brief, std::string_view full,
                 std::string& value) {
  const std::string& arg = args[i];
  if (arg == brief || arg == full) {
    if (i + 1 == args.size()) return got::missing;
    value = args[++i];
    return got::value;
  }
  if (arg.starts_with(full) && arg.size() > full.size() && arg[full.size()] == '=') {
    value = arg.substr(full.size() + 1);
    return got::value;
  }
  if (!arg.starts_with("--") && arg.starts_with(brief)) {
    value = arg.substr(brief.size());
    return got::value;
  }
  return got::no;
}

// Sets what a flag of no value asks for; false when `arg` is none.
bool set_flag(const std::string& arg, arguments& a, bool& help, bool& version) {
  if (arg == "--help" || arg == "-h") {
    help = true;
  } else if (arg == "--version") {
    version = true;
  } else if (arg == "--sync") {
    a.sync = true;
  } else if (arg == "--progress") {
    a.progress = true;
  } else if (arg == "--which") {
    a.which = true;
  } else {
    return false;
  }
  return true;
}

// Takes the option with a value at args[i] (-o, -j and their long forms):
// the words of what is wrong with it, "" when nothing is.
std::string set_value(const std::vector<std::string>& args, std::size_t& i, arguments& a) {
  const std::string& arg = args[i];
  std::string value;
  if (option_value(args, i, "-o", "--output", value) != got::no) {
    if (value.empty())
      return std::string("option '") + (arg.starts_with("--") ? "--output" : "-o") + "' needs a file name";
    a.output = value;
    return "";
  }
  const got count = option_value(args, i, "-j", "--threads", value);
  if (count == got::no) return "unrecognized argument '" + arg + "'";
  if (count == got::missing) return "invalid thread count '' (" + arg + " needs a number)";
  if (!thread_count(value, a.threads)) {
    return "invalid thread count '" + value + "': " + (arg.starts_with("--") ? "--threads" : "-j") + " takes 0 to " +
           std::to_string(max_threads);
  }
  return "";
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
    if (!options || arg == "-" || !arg.starts_with("-")) {
      if (named_input) return bad("extra operand '" + arg + "'");
      a.input = arg;
      named_input = true;
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (set_flag(arg, a, help, version)) continue;
    if (std::string error = set_value(args, i, a); !error.empty()) return bad(error);
  }
  if (help) {
    a.what = arguments::action::help;
  } else if (version) {
    a.what = arguments::action::version;
  }
  return a;
}

}  // namespace velmor
