// velmor-mpi: velmor as an MPI job, each process holding a slice of the lines.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/own_process.hpp"
#include "command/arguments.hpp"
#include "command/usage.hpp"
#include "mpi/interruptions.hpp"
#include "mpi/job.hpp"
#include "mpi/run_job.hpp"
#include "mpi/test_hold.hpp"

namespace {

constexpr const char* help =
    "usage: mpirun -np P velmor-mpi [-j N] [-o OUTPUT | --output=OUTPUT] [--sync] [--progress] [--which] [--] [INPUT]\n"
    "       velmor-mpi --help | --version\n"
    "velmor as an MPI job, started in a directory every process sees: each of\n"
    "the P processes holds about n/P of the lines of INPUT (default velmor.in,\n"
    "a regular file) and builds its own tree; OUTPUT (default velmor.out, a\n"
    "regular file or none yet) is byte for byte velmor's.\n"
    "  -j N, --threads=N  work on up to N threads in each process (1 to 1024;\n"
    "                     0: one per processor the process may run on).\n"
    "                     Default 1.\n"
    "  -o, --output=FILE  write the answers to FILE (a regular file).\n"
    "  --sync             flush velmor.out to the disk before it replaces the\n"
    "                     old one, and its directory after.\n"
    "  --progress         how far the job is, on standard error, from the first\n"
    "                     process.\n"
    "  --which            write each answer as 'VALUE LINE', as velmor does.\n"
    "  -h, --help         print this help and exit.\n"
    "  --version          print the version and exit.\n";

// The job, from MPI's start to its end; `first`: this is the first process.
int run(velmor::mpi::interruptions& interrupted, int argc, char** argv, bool& first) {
  const velmor::mpi::job j(argc, argv);
  const velmor::arguments args =
      velmor::parse_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  first = j.rank() == 0;
  if (args.what != velmor::arguments::action::run) {
    return velmor::answer_without_run(
        args, {.name = "velmor-mpi", .version = "velmor-mpi " VELMOR_VERSION, .help = help}, first);
  }
  // Every process reads its own part of the input and writes its own part
  // of the output: standard streams cannot be shared so.
  if (args.input == "-" || args.output == "-") {
    if (first)
      std::fprintf(stderr, "velmor-mpi: %s\n",
                   args.input == "-" ? "standard input cannot be read by a job: name a regular file"
                                     : "standard output cannot be written by a job: name a regular file with -o");
    return 1;
  }
  // The first process tells an interruption, naming the output as given.
  if (first) interrupted.tell(args.output);
  return velmor::mpi::run_job(
      j, interrupted, {.in = args.input, .out = args.output},
      {.threads = args.threads, .sync = args.sync, .progress = args.progress, .which = args.which});
}

}  // namespace

int main(int argc, char** argv) {
  velmor::set_up_own_process();
  // Watched before MPI starts a thread, ended after MPI.
  velmor::mpi::interruptions interrupted;
  bool first = false;
  const int status = run(interrupted, argc, argv, first);
  if (status != 0 && first) velmor::mpi::hold_for_test("failed");
  return status;
}
