// The replacement of a file, with the new file unnamed or named: nothing of it
// shows or stays before the commit, whatever ends the process; the old file's
// mode and owner carry over; failures say where.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "support.hpp"
#include "writing/replace.hpp"

namespace velmor {
namespace {

using testing::scratch_dir;

// Drives `replacement` through construction, write and commit in a scratch directory, and judges
// it by the directory's names and the target's contents, mode and owner. Most tests loop over both
// kinds of temporary file in one directory, so a round starts from what the round before left. The
// signal tests fork a child that holds an uncommitted named replacement. Two pipes keep the order:
// the child reports on one once its data is written, then blocks on the other until the parent
// signals it or lets it commit, and the parent reads the outcome from the wait status.
const std::string old_text = "old answers\n";
const std::string new_text(65536, '7');

class replace_test : public scratch_dir {
 protected:
  std::string target() const { return (dir / "velmor.out").string(); }
  // Every name in the directory.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir)) all.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorted, a name that starts with '.' comes before
    // "velmor.out", which the check of during[0] relies on.
    std::sort(all.begin(), all.end());
    return all;
  }
};

const temp_file both_kinds[] = {temp_file::unnamed, temp_file::named};

TEST_F(replace_test, nothing_shows_before_the_commit_and_nothing_stays_without_it) {
  for (const temp_file kind : both_kinds) {
    const bool named = kind == temp_file::named;
    // The round before ended with new_text committed, so the old text has to be put back.
    write("velmor.out", old_text);
    {
      replacement file(target(), kind);
      file.write(new_text.data(), new_text.size());
      const std::vector<std::string> during = names();
      // An unnamed file has no directory entry, so the target stands alone; a named one adds a
      // second entry.
      ASSERT_EQ(during.size(), named ? 2u : 1u) << "named " << named;
      if (named) {
        EXPECT_EQ(during[0].rfind(".velmor.out.", 0), 0u) << during[0];
      }
      EXPECT_EQ(read("velmor.out"), old_text);
    }
    EXPECT_EQ(read("velmor.out"), old_text) << "named " << named;
    EXPECT_EQ(names(), std::vector<std::string>{"velmor.out"});

    // This replacement is still alive when the names are checked below, so the commit itself must
    // have taken the temporary name away, not the destructor.
    replacement file(target(), kind);
    file.write(new_text.data(), new_text.size());
    file.commit();
    EXPECT_EQ(read("velmor.out"), new_text) << "named " << named;
    EXPECT_EQ(names(), std::vector<std::string>{"velmor.out"});
  }
}

TEST_F(replace_test, keeps_the_mode_but_not_setuid_setgid_sticky) {
  for (const temp_file kind : both_kinds) {
    write("velmor.out", old_text);
    // 07640 is setuid, setgid and sticky (07000) on top of 0640; just the 0640 may come through.
    ASSERT_EQ(::chmod(target().c_str(), 07640), 0);
    replacement file(target(), kind);
    file.commit();
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "named " << (kind == temp_file::named);
  }
}

TEST_F(replace_test, a_new_file_gets_0666_under_the_umask) {
  // 0666 & ~027 = 0640. The umask belongs to the whole process, so it is put back after the loop.
  const mode_t before = ::umask(027);
  for (const temp_file kind : both_kinds) {
    replacement file(target(), kind);
    file.commit();
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "named " << (kind == temp_file::named);
    // Without this the second kind would find an existing file and take its mode, not the one for
    // a new file.
    std::filesystem::remove(target());
  }
  ::umask(before);
}

TEST_F(replace_test, root_keeps_the_owner_and_group) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  for (const temp_file kind : both_kinds) {
    write("velmor.out", old_text);
    // Two different ids, so that a swap of owner and group would show.
    ASSERT_EQ(::chown(target().c_str(), 4321, 8765), 0);
    replacement file(target(), kind);
    file.commit();
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u) << "named " << (kind == temp_file::named);
    EXPECT_EQ(st.st_gid, 8765u);
  }
}

TEST_F(replace_test, failures_say_where) {
  std::filesystem::create_directory(dir / "a_directory");
  // A link to itself: resolving it ends in ELOOP.
  std::filesystem::create_symlink("loop", dir / "loop");
  std::filesystem::create_symlink("missing/velmor.out", dir / "into_nowhere");
  const std::string d = dir.string();
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {d + "/a_directory", "cannot write " + d + "/a_directory: Is a directory"},
      {d + "/loop", "cannot write " + d + "/loop: Too many levels of symbolic links"},
      {d + "/missing/velmor.out", "cannot write " + d + "/missing/velmor.out: cannot create a file in '" + d +
                                      "/missing': No such file or directory"},
      // The directory named is the link's target's.
      {d + "/into_nowhere",
       "cannot write " + d + "/into_nowhere: cannot create a file in '" + d + "/missing': No such file or directory"},
  };
  for (const temp_file kind : both_kinds) {
    for (const auto& c : cases) {
      try {
        replacement file(c.path, kind);
        // Reached when the constructor does not throw: these failures must come at opening, before
        // any write.
        ADD_FAILURE() << c.path << " opened";
      } catch (const failure& e) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
  // After eight failed openings no temporary file is left, and "missing" was not created.
  EXPECT_EQ(names(), (std::vector<std::string>{"a_directory", "into_nowhere", "loop"}));
}

// The signals whose default action ends a process, as a caller may send them.
std::vector<int> terminating_signals() {
  // SIGKILL is left out: a process cannot catch it, so it could not clean up.
  std::vector<int> sigs = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                           SIGFPE,    SIGSEGV, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
  return sigs;
}

// A child that writes into a named replacement of `path`, says so on `ready`,
// and then waits for `go` to commit (or for a signal). `ignored` is left
// ignored as a caller would leave it.
pid_t start_writer(const std::string& path, const int (&ready)[2], const int (&go)[2], int ignored) {
  const pid_t pid = ::fork();
  // The parent returns here, also with -1 when the fork failed. The child goes on and leaves
  // through _exit, so it does not run on into the parent's tests. Its status tells the step: 0
  // committed, 2 an exception, 3 the report failed, 4 the go pipe ended.
  if (pid != 0) return pid;
  ::close(ready[0]);
  ::close(go[1]);  // so that the read below ends when the test does
  // Signals such as SIGQUIT and SIGSEGV dump core by default.
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // The mask is inherited over fork; a signal blocked there would stay pending instead of ending
  // the child.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Must come before the replacement is made: set later, these dispositions would overwrite any
  // handler it had installed.
  for (const int sig : terminating_signals()) std::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
  try {
    replacement file(path, temp_file::named);
    file.write(new_text.data(), new_text.size());
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    char c = 0;
    if (::read(go[0], &c, 1) != 1) ::_exit(4);
    file.commit();
  } catch (...) {
    ::_exit(2);
  }
  ::_exit(0);
}

// Owns the child and the parent's ends of both pipes; the destructor kills and reaps a child not
// yet waited for, so a failed assertion leaves none behind. A pid of -1 means that a pipe or the
// fork failed.
struct writer {
  int ready[2] = {-1, -1};
  int go[2] = {-1, -1};
  pid_t pid = -1;

  writer(const std::string& path, int ignored) {
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid = start_writer(path, ready, go, ignored);
    ::close(ready[1]);
    ::close(go[0]);
  }
  // A copy would close the same descriptors and kill the same pid a second time.
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  ~writer() {
    ::close(ready[0]);
    ::close(go[1]);
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (pid > 0 && !done) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool wait_ready() const {
    char c = 0;
    // False when the child ended without reporting: the parent has closed its own copy of the
    // write end, so the read meets end of file instead of blocking.
    return ::read(ready[0], &c, 1) == 1;
  }
  // Blocks until the child ends, so signal it or send the go byte first. Call it once; the result
  // is the raw status for the WIF macros.
  int finish() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    done = true;
    return status;
  }
  bool done = false;
};

TEST_F(replace_test, named_file_removed_on_every_terminating_signal) {
  write("velmor.out", old_text);
  for (const int sig : terminating_signals()) {
    writer w(target(), 0);
    ASSERT_GT(w.pid, 0);
    // The streamed part is evaluated just on failure, so finish() is not called early here.
    ASSERT_TRUE(w.wait_ready()) << "the writer failed, status " << w.finish();
    ASSERT_EQ(names().size(), 2u) << "no named file for signal " << sig;
    ::kill(w.pid, sig);
    const int status = w.finish();
    // The child must die of the signal itself; cleaning up and then calling exit would hide the
    // cause from its parent.
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ": status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(names(), std::vector<std::string>{"velmor.out"}) << "signal " << sig;
    EXPECT_EQ(read("velmor.out"), old_text);
  }
}

TEST_F(replace_test, a_signal_left_ignored_stays_ignored) {
  write("velmor.out", old_text);
  writer w(target(), SIGUSR1);
  ASSERT_GT(w.pid, 0);
  ASSERT_TRUE(w.wait_ready());
  ::kill(w.pid, SIGUSR1);
  // Pending before the child reads on: it meets the signal first.
  ASSERT_EQ(::write(w.go[1], "g", 1), 1);
  const int status = w.finish();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read("velmor.out"), new_text);
  EXPECT_EQ(names(), std::vector<std::string>{"velmor.out"});
}

}  // namespace
}  // namespace velmor
