/*
 * Pauses the calling process at a named point by creating a file and polling until someone else
 * removes it or the time runs out.
 */
#include "mpi/test_hold.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace velmor::mpi {

void hold_for_test(std::string_view where) {
  const char* hook = std::getenv("VELMOR_MPI_TEST_HOLD");
  if (hook == nullptr) return;
  const std::string_view asked(hook);
  // Only the first colon splits, so the path itself may contain colons.
  const std::size_t colon = asked.find(':');
  if (colon == std::string_view::npos || asked.substr(0, colon) != where) return;
  const std::string path(asked.substr(colon + 1));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  using namespace std::chrono_literals;
  // 6000 waits of 10 ms bound the pause at about 60 seconds.
  for (int waited = 0; waited < 6000 && ::access(path.c_str(), F_OK) == 0; ++waited) {
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace velmor::mpi
