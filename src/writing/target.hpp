// Where the bytes for an output path go, found before anything is opened. The
// path is followed as `> path` would follow it: through a chain of symbolic
// links (a relative target taken against its link's directory, a dangling
// link creating its target). What it names then decides the way:
//
// - a regular file, or nothing: replaced, by a new file in the target's own
//   directory (see replace.hpp). An existing file that the user could not
//   open for writing is refused with EACCES, and one that the rename could
//   not replace (append-only, immutable, another's in a sticky directory)
//   with EPERM, so that it is refused before any work, not at the end.
// - anything else (a FIFO, a terminal, /dev/null), or a link that names an
//   open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N: the caller's
//   open file, whatever it is): written straight, as the shell would. One of
//   this process's own descriptors is written through a copy, where it
//   stands, as "-" is. A directory fails with EISDIR. Links in /proc that name
//   directories (/proc/self/cwd, /proc/PID/root) are followed like any other.
// - "-": standard output, this process's descriptor 1.
#pragma once

#include <sys/stat.h>

#include <string>

namespace velmor {

struct target {
  enum class way {
    own_descriptor,  // `fd`, one of this process's: written through a copy, where it stands
    straight,        // opened by the path as given and written as it comes
    replaced,        // a new file in `file`'s directory, renamed onto `file` at the end
  };
  way how = way::straight;
  // way::replaced: the file the path names, links followed; else the path.
  std::string file;
  int fd = -1;          // way::own_descriptor
  bool exists = false;  // way::replaced: whether `file` exists; `old` then describes it
  struct stat old {};
};

// Where the bytes for `path` go, as above: 0 and `where` filled in, or the
// errno that refuses the path.
[[nodiscard]] int find_target(const std::string& path, target& where);

// "dir/" of "dir/name", "" of "name".
[[nodiscard]] std::string directory_of(const std::string& path);

// "name" of "dir/name".
[[nodiscard]] std::string base_of(const std::string& path);

// A directory_of() as a message names it: "." for "", no trailing slash.
[[nodiscard]] std::string directory_for_message(const std::string& dir);

}  // namespace velmor
