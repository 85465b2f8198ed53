// A signal that ends the run, caught so that the run first undoes what must
// not outlive it: a new file's name to remove (see replace.hpp), a progress
// line on a terminal to clear (see progress.hpp). Then the handler puts back
// the default action and raises the signal again, so that the process still
// dies by it and its status tells which.
//
// The handlers cover every signal whose default ends the process and that a
// handler can catch, but SIGXFSZ; a signal the caller left ignored stays
// ignored. They are in place while any `catcher` lives, and the dispositions
// found before the first are put back when the last ends. A handler can
// reach only global state: these two things, each set by its one owner.
// Everything here is for the main thread (the line's writes for the thread
// that draws it too): the team's threads run with the asynchronous signals
// blocked.
#pragma once

#include <csignal>
#include <string>

namespace velmor::signals {

// The signals the handlers cover, as a set to block.
sigset_t covered();

// Blocks the covered signals for its life.
class blocked {
 public:
  blocked();
  blocked(const blocked&) = delete;
  blocked& operator=(const blocked&) = delete;
  ~blocked();

 private:
  sigset_t old_{};
};

// The handlers in place for its life.
class catcher {
 public:
  catcher();
  catcher(const catcher&) = delete;
  catcher& operator=(const catcher&) = delete;
  ~catcher();
};

// The longest name remove_on_signal() takes.
inline constexpr std::size_t longest_name = 4095;

// The file a signal removes, "" for none. Requires name.size() <= longest_name.
void remove_on_signal(const std::string& name);

// The terminal on which a signal clears the progress line: -1 for none.
void clear_on_signal(int fd);

// Every write of the line to that terminal (drawn or cleared) is bracketed
// by begin_line_write() and end_line_write(), on one thread at a time, with
// the covered signals blocked on it. A handler that comes during one waits
// for it to end (a tenth of a second at most: a terminal held with Ctrl-S may
// keep it), so that the line it clears is not drawn again after it; and it
// clears only a line that stands, never a row with no line on it (after the
// summary, or while answers are written to the terminal).
//
// Whether the write may go ahead: false once a handler has begun, the
// terminal being its own then.
bool begin_line_write();
// The write done; `line_stands`: it left a line on the terminal, not ended,
// for a signal to clear.
void end_line_write(bool line_stands);

}  // namespace velmor::signals
